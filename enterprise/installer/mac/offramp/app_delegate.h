#ifndef ENTERPRISE_INSTALLER_MAC_OFFRAMP_APP_DELEGATE_H
#define ENTERPRISE_INSTALLER_MAC_OFFRAMP_APP_DELEGATE_H

// The uninstaller's windows: the confirmation, the progress of the removal and its result, and the
// restart offer when agent kernel extensions stay loaded.

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/message_texts.h"
#include "enterprise/installer/mac/offramp/uninstall_task.h"
#include "platform/ui/application.h"
#include "platform/ui/interface_file.h"

namespace Offramp {

// The product name the texts show: the brand-neutral one, or on a white-labelled machine (registry
// value "WhiteLabeling" "1", read once per process) the stored "BrandingProductName".
std::u16string ResolveProductName();

// Shrinks the window by the height of its title bar; its bottom edge stays.
void ResizeHeightByTitlebarHeight(QWidget* window);

class AppDelegate : public Platform::UI::ApplicationDelegate, public RemovalDelegate {
 public:
  AppDelegate();
  ~AppDelegate() override;

  // Reads the three windows from the interface files among the bundle's resources. False, with the
  // reason in the system log, when one cannot be read; the application then ends at launch. Main
  // thread.
  bool LoadInterfaceFiles();

  void ApplicationDidFinishLaunching() override;
  void ApplicationWillTerminate() override {}
  bool ApplicationShouldTerminateAfterLastWindowClosed() override { return true; }

  void ToCancel(QObject* sender);
  void ToUninstall(QObject* sender);
  void ToClose(QObject* sender);
  void UninstallWindow();
  std::int32_t UninstallPerform();
  void FinishWindow(int status) override;
  void ShowRebootRequiredAlert();
  void RebootNow();

  // Outlets.
  QPointer<QMainWindow> window;
  QPointer<QWidget> view;
  QPointer<QLabel> imageWarning;
  QPointer<QLabel> imageAgentSmall;
  QPointer<QLabel> textAreYouSureToUninstallAgent;
  QPointer<QLabel> textAgentWillBeRemoved;
  QPointer<QCheckBox> buttonRemoveLogsAndConfigs;
  QPointer<QLabel> textRemoveLogsAndConfigs;
  QPointer<QPushButton> buttonCancel;
  QPointer<QPushButton> buttonUninstall;
  QPointer<QWidget> window1;
  QPointer<QWidget> view1;
  QPointer<QLabel> imageAgent;
  QPointer<QLabel> textStatus;
  QPointer<QProgressBar> progressUninstall;
  QPointer<QWidget> window2;
  QPointer<QWidget> view2;
  QPointer<QLabel> imageAgent1;
  QPointer<QLabel> textAgentWasRemoved;
  QPointer<QPushButton> buttonClose;

 private:
  std::vector<Platform::UI::Outlet> InterfaceOutlets();
  Platform::UI::Actions InterfaceActions();
  void ProgressUpdate(double progress);
  void Finish(int status);
  // Runs `work` on the main thread later, while this delegate still exists.
  void Post(std::function<void(AppDelegate&)> work);

  std::vector<std::unique_ptr<QWidget>> interfaceRoots_;
  // The restart alert's picture, read at launch; none when the bundle has none.
  std::shared_ptr<const QImage> warningIcon_;
  // Held by the delegate only: the removal's threads hold it weakly to learn that the delegate is gone.
  std::shared_ptr<AppDelegate*> self_;
  bool loaded_ = false;
  bool finished_ = false;
  bool removing_ = false;  // the script runs or its result is not shown yet: the progress window stays
};

}  // namespace Offramp

#endif
