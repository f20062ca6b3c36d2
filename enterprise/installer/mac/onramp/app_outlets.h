/*
 * Groups the guarded pointers through which the controller reaches its widgets, each group with a
 * method that reports them by name. A QPointer owns nothing: it starts out null and turns null
 * again when its object is destroyed, so code tests it before use. Since the structs become bases
 * of one class, a member name used in two of them could no longer be written there without naming
 * the struct.
 */
#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_APP_OUTLETS_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_APP_OUTLETS_H

// The outlets of the installer window's controller, one struct per window or view, each with the
// objects of its interface file that the controller fills and reads. The controller derives from all
// of them, so every outlet is its member under its own name (the interface files and the window
// driver know the objects by that name).

#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>

#include <vector>

#include "enterprise/installer/mac/onramp/clickable_text_field.h"
#include "platform/ui/controls.h"
#include "platform/ui/interface_file.h"

namespace Onramp {

using OutletList = std::vector<Platform::UI::Outlet>;

struct MainWindowOutlets {
  QPointer<QMainWindow> window;
  // The structs share this method name, so a class derived from several of them has to qualify the
  // call, as in MainWindowOutlets::AddOutlets(list); unqualified it is ambiguous.
  void AddOutlets(OutletList& outlets);
};

// The views are pages of the main window's content.
struct PreparingViewOutlets {
  // Shown from the launch until the background initialisation has handed over its findings.
  QPointer<Platform::UI::View> preparingView;
  QPointer<Platform::UI::Spinner> preparingProgressIndicator;
  QPointer<QLabel> preparingText;
  void AddOutlets(OutletList& outlets);
};

struct InstallViewOutlets {
  // The start of each attempt: shown after the initialisation, after Cancel in the licence view
  // and after Retry.
  QPointer<Platform::UI::View> installView;
  QPointer<Platform::UI::ImageView> installIconImage;
  QPointer<QLabel> installWelcomeText;
  QPointer<Platform::UI::ImageView> installLogoTextImage;
  QPointer<QPushButton> installButton;
  QPointer<ClickableTextField> installReleaseNotesText;
  void AddOutlets(OutletList& outlets);
};

struct EulaViewOutlets {
  QPointer<Platform::UI::View> eulaView;
  QPointer<Platform::UI::ImageView> eulaLogoTextImage;
  QPointer<QLabel> eulaProductNameText;
  QPointer<QTextEdit> eulaScrollText;
  QPointer<QWidget> eulaScrollTextView;
  QPointer<QCheckBox> eulaCustomerExperienceCheckBox;
  QPointer<QLabel> eulaCustomerExperienceInfoText;
  // Its check mark alone decides whether eulaNextButton is enabled.
  QPointer<QCheckBox> eulaAcceptTermsCheckBox;
  QPointer<QLabel> eulaAcceptInfoText;
  QPointer<QPushButton> eulaAcceptPrivacyTextClick;
  QPointer<QPushButton> eulaCancelButton;
  QPointer<QPushButton> eulaNextButton;
  void AddOutlets(OutletList& outlets);
};

struct ProgressViewOutlets {
  QPointer<Platform::UI::View> progressView;
  QPointer<Platform::UI::ImageView> progressIconImage;
  QPointer<QLabel> progressWelcomeText;
  QPointer<Platform::UI::ImageView> progressLogoTextImage;
  // Takes whole percent; the workflow counts in thousandths and divides by ten first.
  QPointer<QProgressBar> progressProgressIndicator;
  QPointer<QLabel> progressCurrentStatusText;
  // Hidden while a package is being installed, because cancelling reaches only the download.
  QPointer<QPushButton> progressCancelButton;
  QPointer<ClickableTextField> progressReleaseNotesTextClick;
  void AddOutlets(OutletList& outlets);
};

struct ConfirmationWindowOutlets {
  // Ordered out rather than closed after an answer, so that it can be shown again.
  QPointer<QWidget> confirmationWindow;
  QPointer<QLabel> confirmationWindowText;
  QPointer<QPushButton> confirmationWindowNoButton;
  QPointer<QPushButton> confirmationWindowYesButton;
  void AddOutlets(OutletList& outlets);
};

struct FailureViewOutlets {
  QPointer<Platform::UI::View> failureView;
  QPointer<Platform::UI::ImageView> failureImage;
  QPointer<QLabel> failureInfoText;
  // Moves down below a tall failure text, but never above its place in the window description.
  QPointer<ClickableTextField> failureShowLogTextClick;
  // Disabled while a worker step has not reported back.
  QPointer<QPushButton> failureRetryButton;
  QPointer<QPushButton> failureCloseButton;
  QPointer<ClickableTextField> failureReleaseNotesTextClick;
  void AddOutlets(OutletList& outlets);
};

struct SuccessViewOutlets {
  QPointer<Platform::UI::View> successView;
  QPointer<Platform::UI::ImageView> successImage;
  QPointer<QLabel> successInfoText;
  QPointer<QLabel> successAppearInfoText;
  QPointer<QPushButton> successCloseButton;
  QPointer<ClickableTextField> successReleaseNotesTextClick;
  void AddOutlets(OutletList& outlets);
};

struct AboutPanelOutlets {
  QPointer<QWidget> aboutPanelWindow;
  QPointer<Platform::UI::ImageView> aboutPanelIconImage;
  QPointer<QLabel> aboutPanelTitleText;
  QPointer<QLabel> aboutPanelInfoText;
  void AddOutlets(OutletList& outlets);
};

struct HelpPanelOutlets {
  QPointer<QWidget> helpPanelWindow;
  QPointer<Platform::UI::ImageView> helpPanelIconImage;
  QPointer<QLabel> helpPanelTitleText;
  QPointer<QLabel> helpPanelMessageText;
  QPointer<QPushButton> helpPanelOkButton;
  void AddOutlets(OutletList& outlets);
};

}  // namespace Onramp

#endif
