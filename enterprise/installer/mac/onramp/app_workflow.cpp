// The window controller's launch, workflow, finishing and quitting: background steps on worker
// threads report to the main thread by posting; only the main thread reads or writes State.

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/common/error_message.h"
#include "core/common/format_string.h"
#include "core/common/outside_text.h"
#include "core/common/text_conversion.h"
#include "core/linex/create_process.h"
#include "enterprise/installer/mac/onramp/app_delegate.h"
#include "enterprise/installer/mac/onramp/background_steps.h"
#include "enterprise/installer/mac/onramp/cmdline.h"
#include "enterprise/installer/mac/onramp/execute.h"
#include "enterprise/installer/mac/onramp/injection.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "enterprise/installer/mac/onramp/onboarding.h"
#include "enterprise/installer/mac/onramp/prerequisites.h"
#include "enterprise/installer/mac/onramp/proxy_settings.h"
#include "enterprise/installer/mac/onramp/registration.h"
#include "enterprise/installer/mac/onramp/runs.h"
#include "enterprise/installer/mac/onramp/tray.h"
#include "platform/ui/alert.h"
#include "platform/ui/attributed_string.h"

#include "platform/workspace.h"

namespace Onramp {

using Platform::UI::ToQString;

namespace {

// Ends up between double quotes in a shell command, so a quote, dollar sign or backquote in it
// would change that command.
constexpr char ProcessName[] = "Vexlo Installer";

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// Asks the controller before the main window closes (the target system's windowShouldClose:), and
// tells it once the window has closed.
class CloseGuard : public QObject {
 public:
  CloseGuard(QObject* parent, std::function<bool()> shouldClose, std::function<void()> closed)
      : QObject(parent), shouldClose_(std::move(shouldClose)), closed_(std::move(closed)) {}

 protected:
  // Lets every event but a close pass untouched. A close is first put to shouldClose_, and closed_
  // is told only after the window has really gone.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close) return QObject::eventFilter(watched, event);
    if (!shouldClose_()) {
      // Both steps are needed: the ignored event tells QWidget::close() that the window stays, and
      // returning true keeps the window's own handler from accepting the event after all.
      event->ignore();
      return true;
    }
    // Once the close is done: the window itself may still refuse it.
    QPointer<QWidget> window = qobject_cast<QWidget*>(watched);
    // Queued, so it runs from the event loop after this close has been handled; a window that
    // refused is still visible then and closed_ is not called. The guard as context drops the call
    // if the guard is deleted first, and the QPointer covers a deleted window.
    QMetaObject::invokeMethod(
        this, [this, window] { if (window && !window->isVisible()) closed_(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool()> shouldClose_;
  std::function<void()> closed_;
};

// Passes the engine's download callbacks on to a function. They come out of a call made on a
// worker thread, so that function must queue its work for the main thread and touch no widget
// itself.
class DownloadProgressImpl : public DownloadCallbacks {
 public:
  explicit DownloadProgressImpl(std::function<void(unsigned, unsigned long long)> post) : post_(std::move(post)) {}
  void OnProgress(unsigned promille, unsigned long long fullSize) override { post_(promille, fullSize); }

 private:
  std::function<void(unsigned, unsigned long long)> post_;
};

class InstallerProgressImpl : public InstallationProgress {
 public:
  explicit InstallerProgressImpl(std::function<void(unsigned)> post) : post_(std::move(post)) {}
  void OnProgress(unsigned promille, const char*) override { post_(promille); }  // the phase is not shown

 private:
  std::function<void(unsigned)> post_;
};

}  // namespace

struct AppDelegate::Findings {
  std::shared_ptr<Installer> engine;
  // Null unless the brand is NEUTRAL and both an address and a brand id were injected.
  std::unique_ptr<CustomBrandingSettings> branding;
  std::string token;
  bool hasToken = false;
  std::string tenantName;
  std::string tenantUuid;
};

// A missing key and a key with an empty value give the same empty string, so callers cannot tell
// them apart.
std::string AppDelegate::Injected(const char* key) const {
  const auto& parameters = GetInjectedParameters();
  const auto found = parameters.find(key);
  return found == parameters.end() ? std::string() : found->second;
}

// The poster remembers the attempt in which it was made: one made in attempt 0 with
// `onlyThisAttempt` does nothing once Retry has raised attempt_ to 1. The tests run inside the
// posted work, on the main thread where attempt_ is also changed, so no lock is needed. This
// relies on the controller being destroyed on the main thread too.
AppDelegate::Poster AppDelegate::MainThreadPoster(bool onlyThisAttempt) {
  const std::weak_ptr<bool> alive = alive_;
  const unsigned attempt = attempt_;
  return [this, alive, attempt, onlyThisAttempt](std::function<void()> work) {
    (void)Platform::UI::PostToMainThread([this, alive, attempt, onlyThisAttempt, work = std::move(work)] {
      // The order matters: attempt_ belongs to the controller and may be read only once alive has
      // shown that the controller still exists.
      if (alive.expired() || (onlyThisAttempt && attempt != attempt_)) return;
      work();
    });  // without an application (it is ending) the report has no one to reach
  };
}

// Marks a step as running and locks Retry before the worker starts. Each step has to call `report`
// exactly once at its end, since the handler it posts is what unlocks Retry through
// StepReportedBack.
void AppDelegate::StartStep(std::function<void(const Poster& report, const Poster& progress)> step) {
  stepRunning_ = true;
  if (failureRetryButton) failureRetryButton->setEnabled(false);
  // The result is posted whatever the attempt, because a dropped one would leave stepRunning_ set
  // and Retry locked for good; progress belongs to its own attempt. Both posters live in this
  // closure until the step returns, so a step may refer to them while it runs.
  StartBackgroundStep([step = std::move(step), report = MainThreadPoster(false), progress = MainThreadPoster(true)] {
    step(report, progress);
  });
}

// Called first in each Done handler. Several of them start the next step, and calling this
// afterwards would clear the mark of the step just started.
void AppDelegate::StepReportedBack() {
  stepRunning_ = false;
  if (failureRetryButton) failureRetryButton->setEnabled(true);
}

// ---- Launch -------------------------------------------------------------------------------------

void AppDelegate::ApplicationDidFinishLaunching() {
  Platform::UI::ActivateIgnoringOtherApps();
  State = StateInitial;
  // Recorded before activations are observed, so that the first one does not refill the views
  // without a change of appearance.
  AppearanceWasDark = IsAppearanceDark();
  // Has to come before the views are filled and before any progress is shown: UpdateProgress and
  // InitializationDone use Resources without testing it.
  Resources = ResourcesRepo::Create();
  if (failureShowLogTextClick) failureShowLogTextClick->clickHandler = [this] { ShowLogs(); };
  InitReleaseNotesLinksWithHandler([this] { ShowReleaseNotes(); });
  if (confirmationWindow) {
    SetChildWindowPosition(window, confirmationWindow);
    Platform::UI::AddChildWindow(window, confirmationWindow);
    // Ordered out last, so the window stays hidden until Cancel is pressed.
    Platform::UI::OrderOut(confirmationWindow);
  }
  proxySettings = std::make_unique<ProxySettingsWindowController>();
  // Until this is set, ApplicationDidBecomeActive returns at once, so an activation during the
  // launch cannot refill views whose resources do not exist yet.
  observingActivation_ = true;
  if (window) {
    // The flag is tested first, which lets CloseButtonPressed close the window without a question.
    // The guard has no parent because closeGuard_ owns it; Qt removes an event filter by itself
    // when the filter object is destroyed.
    closeGuard_ = std::make_unique<CloseGuard>(
        nullptr, [this] { return closeWithoutAsking_ || WindowShouldClose(); }, [this] { MainWindowClosed(); });
    window->installEventFilter(closeGuard_.get());
  }
  InitViews();
  ShowView(preparingView);
  if (window) Platform::UI::MakeKeyAndOrderFront(window);
  // The findings reach the main thread as a whole, so a quit meanwhile never sees half of them.
  const std::weak_ptr<bool> alive = alive_;
  // Initialization is static, so the worker reads no member; `this` is used only in the posted
  // part, after the test of alive.
  StartBackgroundStep([this, alive] {
    // Held in a shared pointer so that the lambda below can be copied; capturing a unique_ptr
    // would make it move-only. The contents are moved out again on the main thread.
    std::shared_ptr<Findings> findings(Initialization());
    (void)Platform::UI::PostToMainThread([this, alive, findings]() mutable {
      if (alive.expired()) return;
      InitializationDone(std::make_unique<Findings>(std::move(*findings)));
    });  // posted once the application ended: the findings are simply dropped
  });
}

// Does the slow part of the launch on a worker thread: it waits for a process, looks up branding
// and tenant, and sleeps. Everything found goes into the returned bundle, and nothing is written
// to the controller.
std::unique_ptr<AppDelegate::Findings> AppDelegate::Initialization() {
  auto findings = std::make_unique<Findings>();
  // For process 812 this gives /usr/bin/lsappinfo setinfo 812 --name "Vexlo Installer"; the quotes
  // keep the name with its space one argument.
  const std::string naming = "/usr/bin/lsappinfo setinfo " + std::to_string(::getpid()) + " --name \"" + ProcessName + "\"";
  // Through the shell, with an empty signal mask (this thread blocks the ones the end waits for);
  // naming the process is a nicety, its failure changes nothing.
  std::string output;
  (void)LinuxEx::CreateProcessWaitCollectOut(output, naming.c_str(), false, nullptr);
  findings->engine = std::make_shared<Installer>();
  const auto& parameters = GetInjectedParameters();
  // Does the same as Injected, which needs an object that a static method does not have.
  auto injected = [&parameters](const char* key) {
    const auto found = parameters.find(key);
    return found == parameters.end() ? std::string() : found->second;
  };
  const std::string address = injected("registration_address");
  if (GetDistributionParams().brand == BrandType::NEUTRAL) {
    const std::string brandId = injected("brand_id");
    if (!address.empty() && !brandId.empty())
      findings->branding = ResolveCustomBranding(address, GetCABundlePath(), Network::HttpProxySettings(), brandId);
  }
  findings->token = injected("enrollment_token");
  // An empty token counts as none, so registration then takes the way with a window.
  findings->hasToken = !findings->token.empty();
  if (findings->hasToken) {
    Log("Enrollment token found in injected parameters");
    (void)ResolveEnrollmentTenant(address, findings->token, findings->tenantName, findings->tenantUuid);  // best effort
  }
  Network::HttpProxySettings legacy;
  // Settings found in the legacy files are saved again through SaveHttpProxySettings; if none are
  // found, nothing is written.
  if (MacProxySettings::LoadLegacyFilesHttpProxySettings(legacy)) {
    MacProxySettings::SaveHttpProxySettings(legacy);
    std::fprintf(stderr, "%s\n", MacProxySettings::Detail::LegacyProxyFoundLine(legacy).c_str());
  }
  AddOnboardingWizardToRegistry(true);
  // Keeps the preparing view up for at least a second. Only this worker waits, so the window stays
  // responsive.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return findings;
}

// Takes the findings over on the main thread. Until Inst is set here, InstallButtonPressed does
// nothing.
void AppDelegate::InitializationDone(std::unique_ptr<Findings> findings) {
  State = StateInitial;
  Inst = std::move(findings->engine);
  CustomBranding = std::move(findings->branding);
  EnrollmentToken = std::move(findings->token);
  HasEnrollmentToken = findings->hasToken;
  TenantName = std::move(findings->tenantName);
  TenantUUID = std::move(findings->tenantUuid);
  if (CustomBranding || HasEnrollmentToken) {
    // The branding has to be in Resources before the refill, or the views would be filled without
    // it.
    if (CustomBranding) Resources->SetCustomBranding(*CustomBranding);
    RefillViews();  // the tenant hint is made by the view set-up, which needs the token
  } else {
    SetWindowTitle();
  }
  ShowView(installView);
}

// ---- Views --------------------------------------------------------------------------------------

void AppDelegate::ShowView(QWidget* view) {
  if (window && view) (void)Platform::UI::SetContentView(window, view);
}

// Keeps a copy of the text besides showing it, because RefillViews has to put it back after the
// views are set up again.
void AppDelegate::ShowFailure(const QString& text) {
  failureText_ = text;
  if (failureInfoText) {
    Platform::UI::SetStringValue(failureInfoText, text);
    PlaceFailureText();
  }
  // After a cancel the download step is usually still winding down, so Retry stays disabled here
  // until StepReportedBack enables it.
  if (failureRetryButton) failureRetryButton->setEnabled(!stepRunning_);
  ShowView(failureView);
}

void AppDelegate::RefillViews() {
  InitViews();
  // In any other state failureText_ may be empty or left from an earlier attempt, so it is
  // restored only for a cancelled or failed run.
  if ((State == StateCancelled || State == StateFailed) && failureInfoText) {
    Platform::UI::SetStringValue(failureInfoText, failureText_);
    PlaceFailureText();
  }
  if (failureRetryButton) failureRetryButton->setEnabled(!stepRunning_);
}

// Keeps text, link and buttons from overlapping: it measures the room above the buttons, fits the
// text into it, then places the link under the final text. It depends on the text being set
// already and may be called again for each new text.
void AppDelegate::PlaceFailureText() {
  // Points between the text, the link and the row of buttons; the smallest size a text takes.
  constexpr int Gap = 8;
  constexpr qreal SmallestPointSize = 12;
  QLabel* text = failureInfoText;
  QWidget* link = failureShowLogTextClick;
  if (!text || !link || !failureView) return;
  // Read only once, with -1 meaning not yet: this method moves the link and may shrink the font,
  // so a later reading would take its own results for the original layout.
  if (failureLinkTop_ < 0) {  // the places and size of the window description
    failureLinkTop_ = link->y();
    failureTextPointSize_ = text->font().pointSizeF();
  }
  // The row of buttons: what the description puts below the link.
  int rowTop = failureView->height();
  // Only children that start at or below the link's original bottom edge count, so a picture above
  // the text does not shrink the room. Without such a child, the view's bottom edge is the limit.
  for (QWidget* child : failureView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (child != text && child != link && child->y() >= failureLinkTop_ + link->height()) rowTop = std::min(rowTop, child->y());
  // With the buttons at 260, a link 16 high and the text starting at 100, the room is 260 - 8 - 16
  // - 8 - 100 = 128. A text that high ends at 228, the link runs from 236 to 252, and 8 points
  // remain above the buttons.
  const int room = rowTop - Gap - link->height() - Gap - text->y();

  (void)Platform::UI::SetBoundedStringValue(text, text->text(), failureTextPointSize_, SmallestPointSize,
                                            [&] { return text->heightForWidth(text->width()) <= room; });
  // Has to come before the link is moved, which uses the text's final height.
  Platform::UI::SizeToFit(text);
  // With an original top of 200, a text ending at 160 leaves the link at 200, while one ending at
  // 228 pushes it to 236.
  link->move(link->x(), std::max(failureLinkTop_, text->y() + text->height() + Gap));
}

void AppDelegate::UpdateProgress(unsigned promille, const std::string& phase, unsigned long long fullSize) {
  QString status;
  // The download goes on while the cancel question is open, so both states show the download text.
  if (State == StateDownloading || State == StateConfirmingCancel) {
    const std::string pattern = Common::ToUtf8(Resources->GetText(TextID::StageDownloading).value_or(u""));
    // Dividing first keeps the product from exceeding fullSize, so it cannot overflow while
    // promille is at most 1000. For 209715200 bytes at 500: 209715 * 500 = 104857500, shifted down
    // to 99, with a total of 200 and 50 percent.
    status = Utf8(Core::FormatString(pattern, std::to_string(((fullSize / 1000) * promille) >> 20),
                                     std::to_string(fullSize >> 20), std::to_string(promille / 10)));
  } else if (State == StateInstalling) {
    const std::string pattern = Common::ToUtf8(Resources->GetText(TextID::StageInstalling).value_or(u""));
    status = Utf8(Core::FormatString(pattern, std::to_string(promille / 10)));
  } else {
    // Reached for example by progress that arrives after a cancel; the steps here pass an empty
    // phase, so the status is cleared.
    status = Utf8(phase);
  }
  UpdateProgress(promille, status);
}

void AppDelegate::UpdateProgress(unsigned promille, const QString& status) {
  // The fraction is dropped: 999 gives 99, and only 1000 fills the bar to 100.
  if (progressProgressIndicator) progressProgressIndicator->setValue(static_cast<int>(promille / 10.0));
  if (progressCurrentStatusText) Platform::UI::SetStringValue(progressCurrentStatusText, status);
  Log("prg: %u/1000 phase: %s", promille, status.toUtf8().constData());
}

// ---- Workflow -----------------------------------------------------------------------------------

void AppDelegate::ValidatePrerequisites() {
  Log("Validating installation prerequisites");
  const PrerequisitesResult result = CheckInstallPrerequisites(environment_.distribution, *Resources);
  if (result.status == PrerequisitesPassed) {
    Log("Installation prerequisites validated OK");
    return;
  }
  const QString title = ToQString(result.title.value_or(u""));
  const QString text = ToQString(result.text.value_or(u""));
  Log("Installation prerequisites validation %s %s | %s", result.status == PrerequisitesWarning ? "WARN" : "FATAL",
      Common::OwnText(title.toStdString()), Common::OwnText(text.toStdString()));
  Platform::UI::Alert alert;
  alert.messageText = title;
  alert.informativeText = text;
  alert.buttons.push_back(Text(TextID::AlertExit).value_or(QString()));
  // The order of the buttons carries meaning, because the answer is recognised by position: Exit
  // is first, and the second exists only for a warning.
  if (result.status == PrerequisitesWarning) alert.buttons.push_back(Text(TextID::AlertInstallAnyway).value_or(QString()));
  // The status is tested again, so a fatal result cannot be passed over whatever the alert
  // returns.
  if (Platform::UI::RunAlert(alert) == Platform::UI::AlertSecondButtonReturn && result.status == PrerequisitesWarning) {
    Log("Installation prerequisites validation warning ignored: user pressed 'Install Anyway'");
    return;
  }
  Log("Installation prerequisites validation failed, exiting");
  ExitNow(1);  // at once: no termination steps
}

// Checks the prerequisites on every press, so also after Retry. A CLOUD product then starts at
// once, while others go through the licence view and start from its Next button.
void AppDelegate::InstallButtonPressed() {
  if (!Inst) return;  // the install view is shown only after the initialisation
  ValidatePrerequisites();
  // A PENDROW product is not upgraded here: the user is told so and the process ends before any
  // step has started.
  if (environment_.distribution.product == ProductType::PENDROW && Inst->IsUpgrade()) {
    Platform::UI::Alert alert;
    alert.messageText = Text(TextID::PendrowUpdateRestrictedTitle).value_or(QString());
    alert.informativeText = Text(TextID::PendrowUpdateRestrictedDescription).value_or(QString());
    alert.buttons.push_back(Text(TextID::AlertExit).value_or(QString()));
    (void)Platform::UI::RunAlert(alert);  // one button: the answer is always to leave
    Log("Installation (upgrade) prerequisites failed, exiting");
    ExitNow(1);
  }
  Log("User pressed Install button");
  if (environment_.distribution.product == ProductType::CLOUD) {
    StartInstallation();
  } else {
    EulaAcceptTermsCheckUncheck();  // Next follows the accept box from the start
    ShowView(eulaView);
  }
}

void AppDelegate::EulaAcceptTermsCheckUncheck() {
  // Without an accept box the condition is false, so Next stays disabled.
  if (eulaNextButton) eulaNextButton->setEnabled(eulaAcceptTermsCheckBox && eulaAcceptTermsCheckBox->isChecked());
}

void AppDelegate::EulaCancelButtonPressed() { ShowView(installView); }

void AppDelegate::EulaNextButtonPressed() { StartInstallation(); }

void AppDelegate::StartInstallation() {
  ShowView(progressView);
  UpdateProgress(0, Text(TextID::StagePreparing).value_or(QString()));
  Log("Starting installation workflow");
  // A package the engine already has is installed directly; State then goes to StateInstalling
  // without passing through StateDownloading.
  if (Inst->HasPackage()) {
    InstallPackage();
  } else {
    DownloadAndInstallPackage();
  }
}

// Downloads on a worker thread and comes back in DownloadPackageDone, which goes on to the
// installation or ends the run.
void AppDelegate::DownloadAndInstallPackage() {
  Log("Starting package download");
  State = StateDownloading;
  UpdateProgress(0, Text(TextID::StagePreparing).value_or(QString()));
  std::shared_ptr<Installer> engine = Inst;
  StartStep([this, engine](const Poster& report, const Poster& post) {
    // `post` can be captured by reference because the download call below returns before the step
    // does. The inner lambda copies its numbers, since it runs later on the main thread.
    DownloadProgressImpl progress([this, &post](unsigned promille, unsigned long long fullSize) {
      post([this, promille, fullSize] { UpdateProgress(promille, std::string(), fullSize); });
    });
    // Blocks the worker until the download ends; ConfirmationWindowYesButtonPressed can call
    // CancelDownload on the same engine from the main thread meanwhile.
    const Common::Error error = engine->DownloadPackage(progress);
    const bool success = !error.IsError();
    const std::string text = success ? std::string() : Common::ToUtf8(Common::FormatErrorMessage(error));
    report([this, success, text] { DownloadPackageDone(success, text); });
  });
}

void AppDelegate::DownloadPackageDone(bool success, const std::string& statusText) {
  StepReportedBack();
  Log("Package download finished with status: {Success = %d; StatusText = \"%s\";}", success ? 1 : 0,
      Common::OwnText(statusText));
  if (success) {
    InstallPackage();
  } else {
    InstallationDone(false);
  }
}

void AppDelegate::InstallPackage() {
  // A download may finish successfully just as the user confirms cancelling. Its report still
  // arrives, and this test keeps the package from being installed after all.
  if (State == StateCancelled || State == StateFailed) {
    InstallationDone(false);
    return;
  }
  if (!IsTrayDisabledMarkerExists()) (void)CreateTraySuspendedMarker();  // its failure is logged there
  // The download ended while the cancel question was open. The question is taken away before State
  // changes, since from here on neither of its answers has any effect on the run.
  if (State == StateConfirmingCancel && confirmationWindow) Platform::UI::OrderOut(confirmationWindow);
  // Shown again by InstallationDone, so the button is there for the next attempt.
  if (progressCancelButton) progressCancelButton->setHidden(true);
  State = StateInstalling;
  UpdateProgress(0, Text(TextID::StagePreparing).value_or(QString()));
  std::shared_ptr<Installer> engine = Inst;
  StartStep([this, engine](const Poster& report, const Poster& post) {
    // Stands as the reported reason if the engine has no package and the installation is not
    // tried.
    std::string status = "Package not found";
    bool success = false;
    if (engine->HasPackage()) {
      InstallerProgressImpl progress([this, &post](unsigned promille) {
        post([this, promille] { UpdateProgress(promille, std::string(), 0); });
      });
      // Only InstallSucceeded counts as success; a result not named here falls to the default and
      // is reported as a failure.
      switch (engine->InstallPackage(nullptr, progress)) {
        case InstallSucceeded: status = "Success", success = true; break;
        case InstallerNotRun: status = "Failed to execute installer"; break;
        default: status = "Installation failed"; break;
      }
    }
    report([this, success, status] { InstallPackageDone(success, status); });
  });
}

// Decides what follows the installation: a new one has its registration data saved and is then
// registered, unless the command line skips that. An upgrade or a failure goes straight to
// InstallationDone.
void AppDelegate::InstallPackageDone(bool success, const std::string& statusText) {
  StepReportedBack();
  Log("Package installation finished with status: {Success = %d; StatusText = \"%s\";}", success ? 1 : 0, statusText.c_str());
  if (success) {
    const bool newInstallation = !Inst->IsUpgrade();
    if (newInstallation) {
      Log("Saving registration info to registry");
      SaveRegistrationAndBrandingInfo();
    }
    if (!GetCmdlineParams().skipRegistration && newInstallation) {
      Log("Starting agent registration");
      RegisterAgent();
      // The run is not finished yet: RegisterAgentDone, or the rollback after it, calls
      // InstallationDone, and falling through would finish it twice.
      return;
    }
  }
  Log("Skipping agent registration GUI");
  InstallationDone(success);
}

void AppDelegate::SaveRegistrationAndBrandingInfo() {
  const std::string address = Injected("registration_address");
  const std::string brandId = Injected("brand_id");
  Log("saveRegistrationAndBrandingInfo: Registration URL: <%s>, brandId: <%s>", LoggedAddress(address).c_str(),
      brandId.c_str());
  // A failure is only logged; the registration that follows takes the address from the injected
  // parameters, not from what was saved.
  if (!SaveInjectionDataToRegistry(address, brandId)) Log("saveRegistrationAndBrandingInfo: SaveInjectionDataToRegistry failed");
}

// Registers either silently with the token or through a window. The values are copied on the main
// thread first, so the worker reads no member of the controller while it waits.
void AppDelegate::RegisterAgent() {
  UpdateProgress(1000, Text(TextID::StageRegistering).value_or(QString()));
  const std::string address = Injected("registration_address");
  const bool hasToken = HasEnrollmentToken;
  const std::string token = EnrollmentToken;
  StartStep([this, address, hasToken, token](const Poster& report, const Poster&) {
    Log("Registration URL: %s", LoggedAddress(address).c_str());
    bool success = false;
    QString errorText;
    if (hasToken) {
      Log("Registering with enrollment token (silent)");
      const RegistrationResult result = RunRegistrationWithEnrollmentToken(address, token);
      success = result.exitCode == 0;
      if (success) {
        OpenEnrollmentStatusInBrowser(address, token);
      } else {
        // If there is no text for the error, errorText stays empty and InstallationDone shows the
        // general failure text instead.
        const std::u16string text = GetRegistrationErrorText(result);
        if (!text.empty()) {
          Log("Registration error (exit code %d): %s", result.exitCode, Common::ToUtf8(text));
          errorText = ToQString(text);
        }
      }
    } else {
      // This way yields only success or failure, so a failed run shows the general failure text.
      success = RunRegistrationUI(address);
    }
    report([this, success, errorText] { RegisterAgentDone(success, errorText); });
  });
}

void AppDelegate::RegisterAgentDone(bool success, const QString& errorText) {
  StepReportedBack();
  // Kept across the rollback, which takes a step of its own, until InstallationDone shows it.
  RegistrationErrorMessage = errorText;
  Log("Registration finished with status: %d", success ? 1 : 0);
  if (success) {
    InstallationDone(true);
  } else {
    RollbackInstallation();
  }
}

void AppDelegate::RollbackInstallation() {
  UpdateProgress(1000, Text(TextID::StageCleaningUp).value_or(QString()));
  std::shared_ptr<Installer> engine = Inst;
  StartStep([this, engine](const Poster& report, const Poster&) {
    const bool success = engine->RollbackInstallation();
    report([this, success] { RollbackInstallationDone(success); });
  });
}

// The outcome of the rollback is only logged: the registration had failed, so the run counts as
// failed either way.
void AppDelegate::RollbackInstallationDone(bool success) {
  StepReportedBack();
  Log("Installation rolled back: %d", success ? 1 : 0);
  InstallationDone(false);
}

// Every run that reaches an end comes through here, including a cancelled one once its download
// step has reported back.
void AppDelegate::InstallationDone(bool success) {
  Log("Installation finished with status: %s", success ? "Success" : "Failure");
  // Applies when the download fails while the cancel question is still open.
  if (State == StateConfirmingCancel && confirmationWindow) Platform::UI::OrderOut(confirmationWindow);
  if (progressCancelButton) progressCancelButton->setHidden(false);
  // After a confirmed cancel, the state and the text were already set by the Yes button;
  // overwriting them would present the cancel as a failure.
  if (State != StateCancelled) {
    if (success) {
      State = StateSucceeded;
      // The lambda captures nothing and the method is static, so this thread does not depend on
      // the controller's lifetime.
      StartBackgroundStep([] { OpenFDAAssistant(); });
      ShowView(successView);
    } else {
      State = StateFailed;
      QString text = RegistrationErrorMessage;
      RegistrationErrorMessage.clear();  // shown once
      if (text.isEmpty()) text = Text(TextID::FailureInfo).value_or(QString());
      ShowFailure(text);
    }
  } else {
    ShowView(failureView);
  }
  Platform::UI::RequestUserAttention();
  Platform::UI::Beep();
}

// Only asks: the download keeps running behind the question, and its end can overtake the answer.
void AppDelegate::ProgressCancelButtonPressed() {
  Log("User pressed Cancel button");
  State = StateConfirmingCancel;
  ShowWindow(window, confirmationWindow);
}

void AppDelegate::ConfirmationWindowNoButtonPressed() {
  Log("User did not confirm cancelling");
  if (confirmationWindow) Platform::UI::OrderOut(confirmationWindow);
  // If the download ended meanwhile, State has already moved on, and setting it back to
  // StateDownloading would misrepresent the run.
  if (State == StateConfirmingCancel) State = StateDownloading;
}

void AppDelegate::ConfirmationWindowYesButtonPressed() {
  Log("User confirmed cancelling");
  if (confirmationWindow) Platform::UI::OrderOut(confirmationWindow);
  // The same race for Yes: once the installation has begun or the download has failed, there is
  // nothing left to cancel.
  if (State != StateConfirmingCancel) return;
  Inst->CancelDownload();
  // The failure view appears at once, before the worker has stopped. When its report comes,
  // StateCancelled keeps InstallPackage and InstallationDone from continuing the run.
  State = StateCancelled;
  ShowFailure(Text(TextID::CancelledInfo).value_or(QString()));
}

void AppDelegate::FailureRetryButtonPressed() {
  if (stepRunning_) return;  // the cancelled step has not reported back yet
  Log("User pressed Retry button");
  // Posters made before this carry the old number, so progress still queued from the earlier
  // attempt is dropped.
  ++attempt_;
  State = StateInitial;
  ShowView(installView);
}

// ---- Finishing, closing and quitting ------------------------------------------------------------

void AppDelegate::OpenFDAAssistant() {
  if (!MacEx::IsMacOSVersionAtLeast(10, 14, 0)) {
    Log("Not launching FDA assistant because macOS is too old");
    return;
  }
  const std::string path = GetFDAAssistantPath();
  Log("Launching FDA assistant at path file://%s", path.c_str());
  if (Platform::Workspace::OpenURL(path)) {
    Log("Launched FDA assistant successfully");
  } else {
    Log("Failed to launch FDA assistant: %s", "it could not be opened");
  }
}

void AppDelegate::ShowLogs() {
  Log("User pressed Show Logs link");
  (void)Platform::Workspace::OpenURL(GetPathToLogfile());  // its failure is logged there
}

void AppDelegate::ShowReleaseNotes() { Log("User pressed Show Release Notes link"); }

void AppDelegate::ProxySettingsButtonPressed() {
  Log("Showing proxy settings window");
  if (proxySettings) proxySettings->ShowProxySettings();
}

void AppDelegate::CloseButtonPressed() {
  if (environment_.distribution.product == ProductType::PENDROW) {
    Log("User pressed open application button, opening local console. The main window close");
    (void)ExecuteWithOutputLines({"open", "/Applications/Vexlo Protect Console.app"}, true,
                                 [](const char* line) { Log("%s", LoggedToolLine(ToNSStringTrimNL(line)).c_str()); }, true);  // its outcome is only logged
  }
  // close() delivers its event before it returns, so the flag covers just this one close; a later
  // close by the user asks again.
  closeWithoutAsking_ = true;
  if (window) window->close();
  closeWithoutAsking_ = false;
  Log("User pressed Close button, the main window closed");
}

// Asks only while downloading, installing or confirming a cancel. Registration and rollback leave
// State at StateInstalling, so they are covered too.
bool AppDelegate::WindowShouldClose() {
  if (State != StateDownloading && State != StateInstalling && State != StateConfirmingCancel) {
    Log("User is attempting to close the window: allowed because State is %d", static_cast<int>(State));
    return true;
  }
  Log("User is attempting to close the window: showing confirmation alert");
  Platform::UI::Alert alert;
  alert.style = Platform::UI::AlertStyle::Warning;
  alert.messageText = Text(TextID::DontQuitHeader).value_or(QString());
  alert.informativeText = Text(TextID::DontQuitInfo).value_or(QString());
  // The quitting button has to stay second: the line below recognises it by position and takes any
  // other answer as staying.
  alert.buttons = {Text(TextID::CancelLinkProgress).value_or(QString()), Text(TextID::QuitAnyway).value_or(QString())};
  const bool quit = Platform::UI::RunAlert(alert) == Platform::UI::AlertSecondButtonReturn;
  Log("Window close confirmation: User pressed %s", quit ? "Quit Anyway" : "Cancel");
  return quit;
}

void AppDelegate::MainWindowClosed() {
  // The installer is its main window: the windows it shows over it (they are not attached to it, and
  // the last visible window is what ends an application otherwise) go with it, and so does the run.
  for (QWidget* over : {confirmationWindow.data(), aboutPanelWindow.data(), helpPanelWindow.data()})
    if (over) Platform::UI::OrderOut(over);
  Platform::UI::Terminate();
}

// Needs its own question because Terminate is called directly, without a close event that would
// reach the close guard.
void AppDelegate::QuitItemPressed() {
  if (!WindowShouldClose()) return;
  Platform::UI::Terminate();
}

// Compares the appearance on each activation and refills the views only if it has changed since
// the last one seen.
void AppDelegate::ApplicationDidBecomeActive() {
  if (!observingActivation_) return;
  const bool dark = IsAppearanceDark();
  if (dark == AppearanceWasDark) return;
  AppearanceWasDark = dark;
  RefillViews();
}

// Starts the tray only after a successful run and only if it is not marked as disabled; a failed,
// cancelled or abandoned run skips that. The downloaded files are removed before the process
// exits, as nothing runs after that.
void AppDelegate::ApplicationWillTerminate() {
  if (State == StateSucceeded && !IsTrayDisabledMarkerExists()) {
    if (Inst && Inst->IsUpgrade()) {
      Log("Starting Tray Monitor in Upgrade mode");
      (void)EnableAndStartTrayMonitor();  // the script's outcome is logged there
    } else {
      Log("Starting Tray Monitor first time");
      (void)EnableAndStartTrayMonitorFirstTime();
    }
    Log("Tray Monitor started");
  }
  observingActivation_ = false;
  if (Inst) Inst->CleanupDownloadedFiles();
  // The last work: a step still running is abandoned with the process (background_steps.h), and
  // nothing of the application is torn down under it.
  ExitNow(0);
}

}  // namespace Onramp
