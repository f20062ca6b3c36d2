#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_APP_DELEGATE_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_APP_DELEGATE_H

// The installer window's controller: its windows, views and controls (outlets of the interface
// files), their texts, pictures, fonts and colours for the distribution and the appearance, the
// links and the About and Help panels.

#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "enterprise/installer/mac/onramp/clickable_text_field.h"
#include "enterprise/installer/mac/onramp/distribution.h"
#include "enterprise/installer/mac/onramp/resources_repo.h"
#include "platform/ui/application.h"
#include "platform/ui/appearance.h"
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

class AppDelegate : public Platform::UI::ApplicationDelegate {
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

  std::unique_ptr<ResourcesRepo> Resources;
  bool AppearanceWasDark = false;
  bool HasEnrollmentToken = false;
  std::string TenantName;  // UTF-8
  std::string TenantUUID;  // UTF-8
  // The tenant hint on the install view; made by InitViews on first need.
  QPointer<QLabel> EnrollmentTokenInfoText;

  // Outlets. The views are pages of the main window's content.
  QPointer<QMainWindow> window;

  QPointer<Platform::UI::View> preparingView;
  QPointer<Platform::UI::Spinner> preparingProgressIndicator;
  QPointer<QLabel> preparingText;

  QPointer<Platform::UI::View> installView;
  QPointer<Platform::UI::ImageView> installIconImage;
  QPointer<QLabel> installWelcomeText;
  QPointer<Platform::UI::ImageView> installLogoTextImage;
  QPointer<QPushButton> installButton;
  QPointer<ClickableTextField> installReleaseNotesText;

  QPointer<Platform::UI::View> eulaView;
  QPointer<Platform::UI::ImageView> eulaLogoTextImage;
  QPointer<QLabel> eulaProductNameText;
  QPointer<QTextEdit> eulaScrollText;
  QPointer<QWidget> eulaScrollTextView;
  QPointer<QCheckBox> eulaCustomerExperienceCheckBox;
  QPointer<QLabel> eulaCustomerExperienceInfoText;
  QPointer<QCheckBox> eulaAcceptTermsCheckBox;
  QPointer<QLabel> eulaAcceptInfoText;
  QPointer<QPushButton> eulaAcceptPrivacyTextClick;
  QPointer<QPushButton> eulaCancelButton;
  QPointer<QPushButton> eulaNextButton;

  QPointer<Platform::UI::View> progressView;
  QPointer<Platform::UI::ImageView> progressIconImage;
  QPointer<QLabel> progressWelcomeText;
  QPointer<Platform::UI::ImageView> progressLogoTextImage;
  QPointer<QProgressBar> progressProgressIndicator;
  QPointer<QLabel> progressCurrentStatusText;
  QPointer<QPushButton> progressCancelButton;
  QPointer<ClickableTextField> progressReleaseNotesTextClick;

  QPointer<QWidget> confirmationWindow;
  QPointer<QLabel> confirmationWindowText;
  QPointer<QPushButton> confirmationWindowNoButton;
  QPointer<QPushButton> confirmationWindowYesButton;

  QPointer<Platform::UI::View> failureView;
  QPointer<Platform::UI::ImageView> failureImage;
  QPointer<QLabel> failureInfoText;
  QPointer<ClickableTextField> failureShowLogTextClick;
  QPointer<QPushButton> failureRetryButton;
  QPointer<QPushButton> failureCloseButton;
  QPointer<ClickableTextField> failureReleaseNotesTextClick;

  QPointer<Platform::UI::View> successView;
  QPointer<Platform::UI::ImageView> successImage;
  QPointer<QLabel> successInfoText;
  QPointer<QLabel> successAppearInfoText;
  QPointer<QPushButton> successCloseButton;
  QPointer<ClickableTextField> successReleaseNotesTextClick;

  QPointer<QWidget> aboutPanelWindow;
  QPointer<Platform::UI::ImageView> aboutPanelIconImage;
  QPointer<QLabel> aboutPanelTitleText;
  QPointer<QLabel> aboutPanelInfoText;

  QPointer<QWidget> helpPanelWindow;
  QPointer<Platform::UI::ImageView> helpPanelIconImage;
  QPointer<QLabel> helpPanelTitleText;
  QPointer<QLabel> helpPanelMessageText;
  QPointer<QPushButton> helpPanelOkButton;

 protected:
  // The handlers of the actions the interface files name.
  virtual Platform::UI::Actions InterfaceActions();

 private:
  std::vector<Platform::UI::Outlet> InterfaceOutlets();
  std::optional<QString> Text(TextID id) const;
  void SetText(QLabel* field, TextID id, bool fit);
  void SetTitle(QAbstractButton* button, TextID id);
  void SetImage(Platform::UI::ImageView* view, ImageID id);
  void SetFont(QWidget* control, FontID id, int size);
  void InitTenantHint(bool dark);

  Environment environment_;
  // The windows the interface files made, owned here; their controls are owned by them.
  std::vector<std::unique_ptr<QWidget>> interfaceRoots_;
};

}  // namespace Onramp

#endif
