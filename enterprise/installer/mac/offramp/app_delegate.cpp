/*
 * Drives the macOS uninstaller of the agent through three windows: a confirmation, a progress
 * window that cannot be closed while the removal runs, and a result. LoadInterfaceFiles has to
 * succeed before ApplicationDidFinishLaunching, which fills in the texts and installs the event
 * filters, or else ends the application. From the uninstall button on, control runs through
 * UninstallPerform, which starts the task and a once-a-second progress loop, to FinishWindow and
 * Finish, which swap the windows and may offer a restart. Work posted to the main thread holds
 * only a weak reference to self_, so it does nothing once the delegate is gone.
 */
#include "enterprise/installer/mac/offramp/app_delegate.h"

#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <tuple>
#include <utility>

#include "core/common/format_string.h"
#include "core/common/no_destructor.h"
#include "core/include/common/registry/helpers.h"
#include "enterprise/installer/mac/offramp/offramp_texts.h"
#include "platform/bundle.h"
#include "platform/kernel_extensions.h"
#include "platform/restart.h"
#include "platform/system_log.h"
#include "platform/system_version.h"
#include "platform/ui/alert.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/controls.h"
#include "platform/ui/pictures_and_fonts.h"
#include "platform/ui/windows.h"

namespace Offramp {

namespace {

constexpr char16_t RegistryPath[] = u"SOFTWARE\\Orvelin\\Global";

// The interface files: the confirmation window with the main menu, the progress and the result window.
constexpr const char* InterfaceFiles[] = {"MainMenu.ui", "ProgressWindow.ui", "ResultWindow.ui"};

// The agent's kernel extensions that stay loaded until a restart.
const std::vector<std::string>& AgentKernelExtensions() {
  // Built on first use and never destroyed, so the reference handed out stays valid even while the
  // process is exiting.
  static const Common::NoDestructor<std::vector<std::string>> identifiers(std::vector<std::string>{
      "com.orvelin.wardelsheen", "com.orvelin.pyxolt", "com.orvelin.corvenhalters", "com.orvelin.bellrinquade"});
  return *identifiers;
}

// For texts without a product name. A missing text gives an empty string, so the control is left
// blank instead of a null pointer being converted.
QString Text(const TextFromMessageFile& id) {
  const char16_t* text = GetTextFromMessageFile(id);
  return text ? Platform::UI::ToQString(text) : QString();
}

// For texts with a placeholder: the resolved product name is the only argument given to
// FormatString. A missing text is formatted as an empty one.
QString Formatted(const TextFromMessageFile& id) {
  const char16_t* text = GetTextFromMessageFile(id);
  return Platform::UI::ToQString(Core::FormatString(std::u16string(text ? text : u""), ResolveProductName()));
}

void SetText(QLabel* label, const QString& text) {
  // A text may carry the product name of a partner's branding.
  if (label) Platform::UI::SetWrappedStringValue(label, text);
}

void SetTitle(QWidget* window, const QString& title) {
  if (window) Platform::UI::SetTitle(window, title);
}

// The registry is read once, on the first call, and the answer is kept for the life of the
// process, so a later change of the value goes unnoticed. Only the exact string "1" counts; a
// value that cannot be read means not white-labeled.
bool IsWhiteLabeled() {
  static const bool whiteLabeled = [] {
    std::u16string value = u"0";
    const Common::Error error = Common::RegistryReadValue(HKEY_LOCAL_MACHINE, RegistryPath, u"WhiteLabeling", value);
    return !error.IsError() && value == u"1";
  }();
  return whiteLabeled;
}

// A label's action sent to its target: a click on the label with the action "performClick:" clicks
// the target button.
class LabelTarget : public QObject {
 public:
  // The label is the parent and so deletes the filter, which is why a raw pointer to it is enough.
  // The button may go first, so it is held by a QPointer that turns null by itself.
  LabelTarget(QLabel* label, QAbstractButton* target) : QObject(label), label_(label), target_(target) {
    label->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != label_ || event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // As with a real button, the release counts only if it happens inside the label: pressing
    // there and dragging away before letting go clicks nothing.
    if (mouse->button() != Qt::LeftButton || !label_->rect().contains(mouse->position().toPoint())) return false;
    if (target_ && label_->property("action").toString() == QLatin1String("performClick:")) target_->click();
    // The event is passed on even after the click, so the label's own mouse handling is
    // unaffected.
    return false;
  }

 private:
  QLabel* label_;
  QPointer<QAbstractButton> target_;
};

// Keeps a window open while `keep` says so: closing it (its title bar's button) does nothing then.
class CloseRefusal : public QObject {
 public:
  // The condition is called again at each close attempt, so one filter installed at launch follows
  // the state as it changes. The window owns the filter.
  CloseRefusal(QWidget* window, std::function<bool()> keep) : QObject(window), keep_(std::move(keep)) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Close || !keep_()) return false;
    // Both steps are needed: ignoring the event tells QWidget::close that the close was refused,
    // and returning true keeps the window's own handler from accepting it after all.
    event->ignore();
    return true;
  }

 private:
  std::function<bool()> keep_;
};

bool IsSystemAtLeast(unsigned major, unsigned minor, unsigned patch) {
  const std::optional<Platform::SystemVersion> version = Platform::OperatingSystemVersion();
  if (!version) return false;  // a system that cannot say is taken as older
  // Tuples compare from left to right, so a higher major version decides alone: 11.0.0 is at least
  // 10.16.0, while 10.15.7 is not.
  return std::tie(version->major, version->minor, version->patch) >= std::tie(major, minor, patch);
}

}  // namespace

// Gives the brand-neutral name unless the installation is white-labeled and its own name can be
// read. A failed read falls back to the neutral name; a stored name that is empty is returned as
// it is.
std::u16string ResolveProductName() {
  const char16_t* neutral = GetTextFromMessageFile(TEXT_PRODUCT_NAME_ORVELIN_BACKUP_BRAND_NEUTRAL);
  std::u16string name = neutral ? neutral : u"";
  if (!IsWhiteLabeled()) return name;
  std::u16string stored;
  if (Common::RegistryReadValue(HKEY_LOCAL_MACHINE, RegistryPath, u"BrandingProductName", stored).IsError()) {
    std::fputs("Failed to read from registry in Backup Offramp.\n", stderr);
    return name;
  }
  return stored;
}

// Takes the title bar's height off the frame and leaves the origin alone: a frame 300 high with
// 272 of content has a bar of 28 and becomes 272 high. Each call shrinks the window again, so it
// is made once per window.
void ResizeHeightByTitlebarHeight(QWidget* window) {
  if (!window) return;
  const Platform::UI::Rect frame = Platform::UI::Frame(window);
  const double titleBar = frame.size.height - Platform::UI::ContentRectForFrameRect(window, frame).size.height;
  Platform::UI::Rect resized = frame;
  resized.size.height -= titleBar;
  Platform::UI::SetFrame(window, resized);
}

AppDelegate::AppDelegate() : self_(std::make_shared<AppDelegate*>(this)) {}

AppDelegate::~AppDelegate() {
  // Another delegate may have become the current one meanwhile; its pointer must not be cleared.
  if (ThisAppDelegate == this) ThisAppDelegate = nullptr;
}

std::vector<Platform::UI::Outlet> AppDelegate::InterfaceOutlets() {
// The outlet's name is the spelling of the member, so renaming a member here without renaming it
// in the interface file breaks the connection.
#define OFFRAMP_OUTLET(name) Platform::UI::Outlet(#name, name)
  return {OFFRAMP_OUTLET(window),          OFFRAMP_OUTLET(view),
          OFFRAMP_OUTLET(imageWarning),    OFFRAMP_OUTLET(imageAgentSmall),
          OFFRAMP_OUTLET(textAreYouSureToUninstallAgent), OFFRAMP_OUTLET(textAgentWillBeRemoved),
          OFFRAMP_OUTLET(buttonRemoveLogsAndConfigs),     OFFRAMP_OUTLET(textRemoveLogsAndConfigs),
          OFFRAMP_OUTLET(buttonCancel),    OFFRAMP_OUTLET(buttonUninstall),
          OFFRAMP_OUTLET(window1),         OFFRAMP_OUTLET(view1),
          OFFRAMP_OUTLET(imageAgent),      OFFRAMP_OUTLET(textStatus),
          OFFRAMP_OUTLET(progressUninstall), OFFRAMP_OUTLET(window2),
          OFFRAMP_OUTLET(view2),           OFFRAMP_OUTLET(imageAgent1),
          OFFRAMP_OUTLET(textAgentWasRemoved), OFFRAMP_OUTLET(buttonClose)};
#undef OFFRAMP_OUTLET
}

// The keys, colon included, are the action names the interface files use. The handlers capture
// this, so the loaded controls must not fire them after the delegate is destroyed.
Platform::UI::Actions AppDelegate::InterfaceActions() {
  return {{"toCancel:", [this](QObject* sender) { ToCancel(sender); }},
          {"toUninstall:", [this](QObject* sender) { ToUninstall(sender); }},
          {"toClose:", [this](QObject* sender) { ToClose(sender); }}};
}

// All files are loaded against the same outlets and actions, since each one supplies only some of
// them. The first file that fails ends the loading with loaded_ still false. An outlet of a wrong
// class is merely logged, which is one reason the rest of the code checks its controls for null.
bool AppDelegate::LoadInterfaceFiles() {
  const std::vector<Platform::UI::Outlet> outlets = InterfaceOutlets();
  const Platform::UI::Actions actions = InterfaceActions();
  for (const char* name : InterfaceFiles) {
    const std::string path = Platform::MainBundleResourcePath(name);
    if (path.empty()) {
      Platform::SystemLog(std::string("Cannot load the interface file ") + name + ": it is not among the bundle's resources");
      return false;
    }
    Platform::UI::LoadedInterface loaded = Platform::UI::LoadInterfaceFile(path, outlets, actions);
    if (!loaded.root) {
      Platform::SystemLog(std::string("Cannot load the interface file ") + name + ": " + loaded.error);
      return false;
    }
    for (const std::string& wrong : loaded.wrongOutlets)
      Platform::SystemLog(std::string("Interface file ") + name + ": outlet of a wrong class: " + wrong);
    // The roots are kept here because they own the widgets the outlets point to.
    interfaceRoots_.push_back(std::move(loaded.root));
  }
  loaded_ = true;
  return true;
}

void AppDelegate::ApplicationDidFinishLaunching() {
  if (!loaded_) {
    // Without its windows the application would wait for ever.
    Platform::UI::Terminate();
    return;
  }
  // Windows the interface files show at launch.
  for (const std::unique_ptr<QWidget>& root : interfaceRoots_)
    if (root->property("visibleAtLaunch").toBool()) Platform::UI::MakeKeyAndOrderFront(root.get());
  Platform::UI::ActivateIgnoringOtherApps();
  ThisAppDelegate = this;
  // The restart alert's picture is read now: the removal takes this bundle, its resources included.
  warningIcon_ = Platform::UI::ImageNamed("Warning");

  // The first menu of the bar gets the same product-dependent title as the window. A window
  // without a menu bar, or a bar without menus, is skipped.
  if (auto* menus = window ? qobject_cast<QMenuBar*>(window->menuWidget()) : nullptr) {
    const QList<QAction*> items = menus->actions();
    if (!items.isEmpty() && items.front()->menu())
      items.front()->menu()->setTitle(Formatted(TEXT_MAC_AGENT_UNINSTALLER_WINDOW_TITLE));
  }

  ResizeHeightByTitlebarHeight(window);
  SetTitle(window, Formatted(TEXT_MAC_AGENT_UNINSTALLER_WINDOW_TITLE));
  SetText(textAreYouSureToUninstallAgent, Formatted(TEXT_MAC_AGENT_UNINSTALLER_HEADER));
  SetText(textAgentWillBeRemoved, Formatted(TEXT_MAC_AGENT_UNINSTALLER_DESCRIPTION));
  SetText(textRemoveLogsAndConfigs, Text(TEXT_MAC_AGENT_UNINSTALLER_REMOVE_LOGS_CONFIGS_BUTTON));
  if (textRemoveLogsAndConfigs && buttonRemoveLogsAndConfigs)
    new LabelTarget(textRemoveLogsAndConfigs, buttonRemoveLogsAndConfigs);  // owned by the label
  if (buttonCancel) buttonCancel->setText(Text(TEXT_MAC_AGENT_UNINSTALLER_CANCEL_BUTTON));
  if (buttonUninstall) buttonUninstall->setText(Text(TEXT_MAC_AGENT_UNINSTALLER_BUTTON));

  ResizeHeightByTitlebarHeight(window1);
  // The removal is neither cancelled nor left unreported: its window stays until the result replaces it.
  if (window1) new CloseRefusal(window1, [this] { return removing_; });  // owned by the window
  SetTitle(window1, Formatted(TEXT_MAC_AGENT_UNINSTALLER_WINDOW_TITLE));
  SetText(textStatus, Text(TEXT_MAC_AGENT_UNINSTALLER_PREPARING_STATUS));

  ResizeHeightByTitlebarHeight(window2);
  SetTitle(window2, Formatted(TEXT_MAC_AGENT_UNINSTALLER_WINDOW_TITLE));
  // The result window is prepared for success; Finish replaces this text when the status is not
  // zero.
  SetText(textAgentWasRemoved, Formatted(TEXT_MAC_AGENT_UNINSTALLER_SUCCESS));
  if (buttonClose) {
    buttonClose->setText(Text(TEXT_MAC_AGENT_UNINSTALLER_CLOSE_BUTTON));
    Platform::UI::SizeToFit(buttonClose);
  }
}

void AppDelegate::ToCancel(QObject*) {
  if (window) window->close();
}

void AppDelegate::ToUninstall(QObject*) {
  if (window) window->close();
  UninstallWindow();
}

void AppDelegate::ToClose(QObject*) {
  if (window2) window2->close();
}

void AppDelegate::UninstallWindow() {
  if (window1) Platform::UI::MakeKeyAndOrderFront(window1);
  (void)UninstallPerform();  // a removal that cannot start shows its failure itself
}

// Starts the removal and its progress loop. The return value is 1 when no task could be created,
// otherwise whatever RunUninstallTask returns.
std::int32_t AppDelegate::UninstallPerform() {
  // Logs and settings are removed only if the checkbox exists and is not unchecked. A missing
  // checkbox therefore leads to "--no_purge", the choice that keeps them.
  const bool removeAll = buttonRemoveLogsAndConfigs && buttonRemoveLogsAndConfigs->checkState() != Qt::Unchecked;
  const std::vector<std::string> arguments =
      removeAll ? std::vector<std::string>{"--confirm"} : std::vector<std::string>{"--no_purge", "--confirm"};
  std::shared_ptr<Platform::Task> task = CreateUninstallTask(arguments);
  if (!task) {
    // Nothing runs, so nothing would end the progress: the removal failed.
    FinishWindow(1);
    return 1;
  }
  // Set before the task is run, so the progress window already refuses to close when the work
  // begins.
  removing_ = true;
  std::weak_ptr<AppDelegate*> delegate = self_;
  // The closure shares ownership of the task, which must outlive the loop that polls it, but holds
  // the delegate weakly so that a running removal does not depend on it.
  return RunUninstallTask(task, [task, delegate] {
    if (delegate.expired()) return;
    double progress = 0;
    double step = 15.0;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // Each step is the previous one divided by 1.3, so the bar slows down: 15, about 26.5, about
      // 35.4, and so on towards 65 (15 × 1.3 / 0.3). It cannot reach 100 by itself, however long
      // the removal takes; only FinishWindow fills it.
      progress += step;
      (void)Platform::UI::PostToMainThread([delegate, progress] {  // without an application nobody waits
        if (std::shared_ptr<AppDelegate*> alive = delegate.lock()) (*alive)->ProgressUpdate(progress);
      });
      // Asked after the step is posted, so even a task that ends within the first second gets its
      // first step, which also switches the status text.
      const bool running = task->IsRunning();
      step /= 1.3;
      if (!running) break;
    }
  });
}

void AppDelegate::ProgressUpdate(double progress) {
  // The exact comparison works because the first value is 0 + 15.0, which a double holds exactly,
  // and later values are larger. The status text thus changes once, at the first step. A different
  // starting step in UninstallPerform needs the same change here.
  if (progress == 15.0 && textStatus) textStatus->setText(Text(TEXT_MAC_AGENT_UNINSTALLER_PROCESSING_STATUS));
  // The end has put the bar at 100; a step that comes after it does not take it back.
  if (progressUninstall && !finished_) progressUninstall->setValue(static_cast<int>(progress));
}

// Runs work on the main thread if the delegate still exists by then. Locking keeps only the shared
// pointer cell alive, not the delegate itself, so the check holds only as long as the delegate is
// destroyed on the main thread too.
void AppDelegate::Post(std::function<void(AppDelegate&)> work) {
  std::weak_ptr<AppDelegate*> delegate = self_;
  (void)Platform::UI::PostToMainThread([delegate, work = std::move(work)] {  // main thread: the app exists
    if (std::shared_ptr<AppDelegate*> alive = delegate.lock()) work(**alive);
  });
}

void AppDelegate::FinishWindow(int status) {
  // Set before the bar is filled, so progress steps still waiting in the queue leave it at 100.
  finished_ = true;
  if (progressUninstall) progressUninstall->setValue(100);
  Post([status](AppDelegate& delegate) { delegate.Finish(status); });
}

void AppDelegate::Finish(int status) {
  // The full bar stays in sight a moment before the result replaces it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Has to come before the close below: while it is true, the filter on the progress window would
  // refuse that close as well.
  removing_ = false;
  if (window1) window1->close();
  if (status != 0) SetText(textAgentWasRemoved, Formatted(TEXT_MAC_AGENT_UNINSTALLER_FAILED));
  if (window2) Platform::UI::MakeKeyAndOrderFront(window2);
  // A restart is offered only after a successful removal, on system 10.16 or later, and when at
  // least one of the agent's kernel extensions is reported as still loaded. If the list cannot be
  // obtained, nothing is offered.
  if (status != 0) return;
  if (!IsSystemAtLeast(10, 16, 0)) return;
  const auto loaded = Platform::LoadedKernelExtensions(AgentKernelExtensions(), {Platform::BundleVersionKey});
  if (loaded && !loaded->empty()) ShowRebootRequiredAlert();
}

void AppDelegate::ShowRebootRequiredAlert() {
  Platform::SystemLog("Agent uninstaller: showing 'reboot required' alert");
  Platform::UI::Alert alert;
  alert.messageText = Text(TEXT_MAC_AGENT_UNINSTALLER_REBOOT_REQUIRED);
  alert.informativeText = Text(TEXT_MAC_AGENT_UNINSTALLER_REBOOT_REQUIRED_DESCR);
  // The order matters: the first button is the one compared with AlertFirstButtonReturn below, so
  // swapping the two would restart the machine on a refusal.
  alert.buttons = {Text(TEXT_MAC_AGENT_UNINSTALLER_REBOOT_NOW), Text(TEXT_MAC_AGENT_UNINSTALLER_REBOOT_CANCEL)};
  alert.style = Platform::UI::AlertStyle::Warning;
  if (warningIcon_)
    alert.icon = *warningIcon_;
  else
    Platform::SystemLog("Agent uninstaller: failed to load resource for alert logo");
  if (Platform::UI::RunAlert(alert) == Platform::UI::AlertFirstButtonReturn) {
    Platform::SystemLog("Agent uninstaller: initiating reboot NOW");
    RebootNow();
  } else {
    Platform::SystemLog("Agent uninstaller: reboot was cancelled by user");
  }
}

// A nonzero status means the request failed. It is only logged, and the result window stays as it
// was.
void AppDelegate::RebootNow() {
  const int status = Platform::RequestRestart();
  if (status != 0) {
    Platform::SystemLog("Agent uninstaller: AESend failed with " + std::to_string(status));
    return;
  }
  Platform::SystemLog("Agent uninstaller: system should be rebooting at the moment");
}

}  // namespace Offramp
