#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_APP_DELEGATE_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_APP_DELEGATE_H

// The installer window's controller: its windows, views and controls (outlets of the interface
// files), their texts, pictures, fonts and colours for the distribution and the appearance, the
// links and the About and Help panels.

#include <QLabel>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "enterprise/installer/mac/onramp/app_outlets.h"
#include "enterprise/installer/mac/onramp/clickable_text_field.h"
#include "enterprise/installer/mac/onramp/custom_branding.h"
#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/installer.h"
#include "enterprise/installer/mac/onramp/proxy_settings_window.h"
#include "enterprise/installer/mac/onramp/resources_repo.h"
#include "platform/ui/application.h"
#include "platform/ui/appearance.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/controls.h"
#include "platform/ui/interface_file.h"
#include "platform/ui/windows.h"

namespace Onramp {

// Whether the installer's window is dark: always for the ORVELIN brand (its pictures are dark), else
// when the system has a dark appearance (macOS 10.14 and later) and it is in effect.
bool AppearanceIsDark();

// Shows `image` as the view's background: its middle 90 percent in each direction fills the view (a
// 5 percent margin of the picture is cut on every side). Nothing without an image.
void SetViewBackgroundImage(QWidget* view, std::shared_ptr<const QImage> image);

// Centres `child` horizontally on `parent` with its top on the top of the parent's content area,
// just below the title bar. The child keeps its size.
void SetChildWindowPosition(QWidget* parent, QWidget* child);

// Places `child` over `parent` (SetChildWindowPosition), makes it the key window in front and
// activates the application. The child is not attached to the parent.
void ShowWindow(QWidget* parent, QWidget* child);

namespace Detail {
bool AppearanceIsDark(BrandType brand, bool systemHasDarkAppearance, Platform::UI::Appearance effective);
// The child's new frame origin (screen coordinates, y upwards) for the parent's frame, the height of
// the parent's content area and the child's frame.
Platform::UI::Point ChildWindowOrigin(const Platform::UI::Rect& parent, double parentContentHeight,
                                      const Platform::UI::Rect& child);
}  // namespace Detail

// The outlets are members of their window's or view's struct (app_outlets.h), each under its own name.
class AppDelegate : public Platform::UI::ApplicationDelegate,
                    public MainWindowOutlets,
                    public PreparingViewOutlets,
                    public InstallViewOutlets,
                    public EulaViewOutlets,
                    public ProgressViewOutlets,
                    public ConfirmationWindowOutlets,
                    public FailureViewOutlets,
                    public SuccessViewOutlets,
                    public AboutPanelOutlets,
                    public HelpPanelOutlets {
 public:
  // What the views depend on besides the resources.
  struct Environment {
    DistributionParams distribution;
    // Whether the system has a dark appearance at all (macOS 10.14 and later).
    std::function<bool()> systemHasDarkAppearance;
  };
  // This copy's distribution on the system it runs on.
  static Environment ThisCopy();

  explicit AppDelegate(Environment environment = ThisCopy());
  ~AppDelegate() override;

  // Reads the interface files among the bundle's resources and connects their outlets and actions.
  // False, with the reason in the log, when the main window's file cannot be read. Main thread.
  bool LoadInterfaceFiles();

  // Fills the menus, the views, the confirmation window and the panels with their texts, pictures,
  // fonts and colours for the distribution and the current appearance. Again on every call.
  void InitViews();
  // The main window's title (the product's installer).
  void SetWindowTitle();
  // AppearanceIsDark for this delegate's distribution.
  bool IsAppearanceDark() const;

  // Gives `handler` to the four release-notes links.
  void InitReleaseNotesLinksWithHandler(const std::function<void()>& handler);
  // Lays the privacy-statement button over the characters [location, location + length) of the
  // label's text. `urlString` is not used.
  void SetLabelWithUrlButton(QLabel* label, const QString& urlString, std::int32_t location, std::int32_t length);
  void AboutPanelButtonPressed(QObject* sender);
  void HelpPanelButtonPressed(QObject* sender);
  void HelpPanelOkButtonPressed(QObject* sender);

  // The workflow's states.
  enum : std::uint64_t {
    StateInitial = 0,
    StateDownloading = 1,
    StateInstalling = 2,  // also while registering and rolling back
    StateConfirmingCancel = 3,
    StateCancelled = 4,
    StateFailed = 5,
    StateSucceeded = 6,
  };

  // The launch, the background initialisation and its hand-back; the workflow's buttons and steps;
  // finishing, closing and quitting. Main thread unless named Async.
  void ApplicationDidFinishLaunching() override;
  void ApplicationDidBecomeActive() override;
  bool ApplicationShouldTerminateAfterLastWindowClosed() override { return true; }
  void ApplicationWillTerminate() override;

  void InstallButtonPressed();
  void EulaAcceptTermsCheckUncheck();
  void EulaCancelButtonPressed();
  void EulaNextButtonPressed();
  void ProgressCancelButtonPressed();
  void ConfirmationWindowNoButtonPressed();
  void ConfirmationWindowYesButtonPressed();
  void FailureRetryButtonPressed();
  void ProxySettingsButtonPressed();
  void CloseButtonPressed();
  // Whether the main window may close now (asks in the middle of an installation).
  bool WindowShouldClose();
  // The main window has closed: the application ends.
  void MainWindowClosed();
  // The application menu's Quit: asks as closing the window does, then ends the application.
  void QuitItemPressed();
  void ShowLogs();
  void ShowReleaseNotes();
  // Starts the agent's disk-access assistant; on a thread of its own.
  static void OpenFDAAssistant();

  std::unique_ptr<ResourcesRepo> Resources;
  // Shared with the step running on a worker thread, which may outlive an abandoned window.
  std::shared_ptr<Installer> Inst;
  std::uint64_t State = StateInitial;
  bool AppearanceWasDark = false;
  std::unique_ptr<CustomBrandingSettings> CustomBranding;
  std::unique_ptr<ProxySettingsWindowController> proxySettings;
  std::string EnrollmentToken;  // secret: never logged
  bool HasEnrollmentToken = false;
  std::string TenantName;  // UTF-8
  std::string TenantUUID;  // UTF-8
  QString RegistrationErrorMessage;
  // The tenant hint on the install view; made by InitViews on first need.
  QPointer<QLabel> EnrollmentTokenInfoText;

 protected:
  // The handlers of the actions the interface files name.
  virtual Platform::UI::Actions InterfaceActions();

 private:
  // What the background initialisation found, handed to the main thread as a whole.
  struct Findings;
  static std::unique_ptr<Findings> Initialization();
  void InitializationDone(std::unique_ptr<Findings> findings);

  void ValidatePrerequisites();
  void StartInstallation();
  void DownloadAndInstallPackage();
  void DownloadPackageDone(bool success, const std::string& statusText);
  void InstallPackage();
  void InstallPackageDone(bool success, const std::string& statusText);
  void SaveRegistrationAndBrandingInfo();
  void RegisterAgent();
  void RegisterAgentDone(bool success, const QString& errorText);
  void RollbackInstallation();
  void RollbackInstallationDone(bool success);
  void InstallationDone(bool success);
  void UpdateProgress(unsigned promille, const std::string& phase, unsigned long long fullSize);
  void UpdateProgress(unsigned promille, const QString& status);
  void ShowView(QWidget* view);
  void ShowFailure(const QString& text);
  // InitViews, then the failure text the failure view showed before.
  void RefillViews();
  // Fits the failure text just set and puts the log link below it as shown. The view's layout on the
  // target system moves what lies below a text that grows; here the text's room ends above the
  // buttons: a text too tall takes smaller sizes, then is cut.
  void PlaceFailureText();
  // Runs work on the main thread from any thread, while this controller lives and (with
  // `onlyThisAttempt`) no Retry began another attempt. Made on the main thread.
  using Poster = std::function<void(std::function<void()>)>;
  Poster MainThreadPoster(bool onlyThisAttempt);
  // Starts `step` on a worker thread with a poster for its result and one for its progress; Retry waits
  // until the result has come back.
  void StartStep(std::function<void(const Poster& report, const Poster& progress)> step);
  void StepReportedBack();
  std::string Injected(const char* key) const;

  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  unsigned attempt_ = 0;      // bumped by Retry: a result of an older attempt is dropped
  bool stepRunning_ = false;  // a worker step has not reported back yet
  bool closeWithoutAsking_ = false;
  bool observingActivation_ = false;
  QString failureText_;
  int failureLinkTop_ = -1;  // the log link's top in the window description, once read
  qreal failureTextPointSize_ = 0;  // the failure text's size, as the view set-up gives it
  std::unique_ptr<QObject> closeGuard_;

  std::vector<Platform::UI::Outlet> InterfaceOutlets();
  // The view set-up, one part each (InitViews runs them in this order).
  void InitMenus();
  void InitPanels(const std::u16string& version);
  void InitPreparingView(bool dark);
  void InitInstallView(bool dark, TextID welcome, const Platform::UI::AttributedString& releaseNotes);
  void InitEulaView(bool dark);
  void InitProgressView(TextID welcome, const Platform::UI::AttributedString& releaseNotes);
  void InitConfirmationWindow();
  void InitFailureView(const Platform::UI::AttributedString& viewLog, const Platform::UI::AttributedString& releaseNotes);
  void InitSuccessView(bool pendrow, const Platform::UI::AttributedString& releaseNotes);
  std::optional<QString> Text(TextID id) const;
  void SetText(QLabel* field, TextID id, bool fit);
  void SetTitle(QAbstractButton* button, TextID id);
  void SetImage(Platform::UI::ImageView* view, ImageID id);
  void SetFont(QWidget* control, FontID id, int size);
  // A view's headline: the text in the custom light font, fitted.
  void SetHeadline(QLabel* field, TextID id);
  void InitTenantHint(bool dark);

  Environment environment_;
  // The windows the interface files made, owned here; their controls are owned by them.
  std::vector<std::unique_ptr<QWidget>> interfaceRoots_;
};

}  // namespace Onramp

#endif
