/*
 * Connects the installer's windows to their interface files and fills them with texts, pictures,
 * fonts and colours. LoadInterfaceFiles has to run before InitViews: it hands the loader the
 * outlets and the action table, and InitViews then works on whatever widgets the outlets point to.
 * A window whose file could not be read leaves its outlets empty, which is why the helpers test
 * their pointers before use. Wording and pictures come from the shared Resources, and InitViews
 * does nothing without them. InitViews decides once between dark and light and passes that choice,
 * with the link texts built from it, to the initialisers of the single views.
 */
#include "enterprise/installer/mac/onramp/app_delegate.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTextCursor>
#include <QTextDocument>

#include "core/common/format_string.h"
#include "core/common/text_conversion.h"
#include "enterprise/installer/mac/onramp/link_markup.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "enterprise/installer/mac/onramp/prerequisites.h"
#include "platform/bundle.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/pictures_and_fonts.h"

namespace Onramp {

using Platform::UI::ToQString;

namespace {

// The interface files among the bundle's resources.
constexpr const char* MainWindowFile = "MainMenu.ui";
constexpr const char* SecondaryFiles[] = {"ConfirmationWindow.ui", "AboutPanel.ui", "HelpPanel.ui"};

// Positions in the main menu and its menus that the code addresses.
constexpr int ApplicationMenuPosition = 0;
// Menu positions count from 0, and Qt's actions() includes separators. An item or separator
// inserted in the interface file ahead of one of these shifts it, and the texts then land on the
// wrong items without any error.
constexpr int HelpMenuPosition = 6;
constexpr int AboutItemPosition = 0;
constexpr int HideItemPosition = 6;
constexpr int ProxySettingsItemPosition = 10;
constexpr int QuitItemPosition = 12;

// The custom font's size for the views' headlines, in points.
constexpr int HeadlineFontSize = 24;

// The tenant hint's place and look when it is made.
constexpr int TenantHintX = 40, TenantHintY = 200, TenantHintWidth = 440, TenantHintHeight = 40;
constexpr double TenantHintFontSize = 13;
constexpr int TenantHintGap = 8;

// The program's version, "major.minor.build".
std::u16string CurrentVersion() {
  // The numbers are joined without padding: 7, 2 and 15 give "7.2.15".
  return Common::FromUtf8(std::to_string(VersionMajor) + "." + std::to_string(VersionMinor) + "." +
                          std::to_string(DefaultBuild));
}

// Null when there is no window, no menu bar, no item at the position, or an item without a
// submenu. menuWidget() is asked rather than menuBar(), because QMainWindow::menuBar() would
// create an empty bar where none exists.
QMenu* MenuAt(QMainWindow* window, int position) {
  if (!window) return nullptr;
  auto* bar = qobject_cast<QMenuBar*>(window->menuWidget());
  if (!bar) return nullptr;
  const QList<QAction*> items = bar->actions();
  return position < items.size() ? items[position]->menu() : nullptr;
}

// Accepts a null menu, so the result of MenuAt can be passed straight in. With 12 items the last
// valid position is 11; 12 gives null.
QAction* ItemAt(QMenu* menu, int position) {
  if (!menu) return nullptr;
  const QList<QAction*> items = menu->actions();
  return position < items.size() ? items[position] : nullptr;
}

// A single run covers the text from 0 to its full length, so all of it carries the link's colour.
// The length counts UTF-16 units, as QString does. An empty text gives a run of length 0.
Platform::UI::AttributedString LinkText(const QString& text, const QColor& color) {
  Platform::UI::AttributedString link;
  link.text = text;
  link.runs.push_back({0, static_cast<int>(text.size()), {color, true}});
  link.alignment = Platform::UI::ParagraphAlignment::Center;
  return link;
}

// The text goes in before the fit, which has to measure the new content. This sets only the look;
// the click handler is a separate member of the field.
void SetLink(ClickableTextField* field, const Platform::UI::AttributedString& link) {
  if (!field) return;
  Platform::UI::SetAttributedStringValue(field, link);
  Platform::UI::SizeToFit(field);
}

}  // namespace

// Answers for the running copy's own distribution. The delegate's IsAppearanceDark applies the
// same rule to the environment it was constructed with, so a change to the rule belongs in
// Detail::AppearanceIsDark.
bool AppearanceIsDark() {
  return Detail::AppearanceIsDark(GetDistributionParams().brand, MacEx::IsMacOSVersionAtLeast(10, 14, 0),
                                  Platform::UI::EffectiveAppearance());
}

void SetViewBackgroundImage(QWidget* view, std::shared_ptr<const QImage> image) {
  if (!image) return;
  auto* layered = dynamic_cast<Platform::UI::View*>(view);
  if (!layered) return;
  layered->SetBackgroundImage(std::move(image), QRectF(0.05, 0.05, 0.9, 0.9));
}

// Uses the child's current frame, so the child must have its final size before this is called. The
// parent's content height is taken instead of its frame height to keep the child below the
// parent's title bar.
void SetChildWindowPosition(QWidget* parent, QWidget* child) {
  if (!parent || !child) return;
  const Platform::UI::Rect frame = Platform::UI::Frame(parent);
  const double contentHeight = Platform::UI::ContentRectForFrameRect(parent, frame).size.height;
  Platform::UI::SetFrameOrigin(child, Detail::ChildWindowOrigin(frame, contentHeight, Platform::UI::Frame(child)));
}

// The child is placed before it is ordered front, so it does not appear elsewhere and then jump.
// Without a parent it is still shown, at the position it already has.
void ShowWindow(QWidget* parent, QWidget* child) {
  if (!child) return;
  SetChildWindowPosition(parent, child);
  Platform::UI::MakeKeyAndOrderFront(child);
  Platform::UI::ActivateIgnoringOtherApps();
}

namespace Detail {

// The ORVELIN brand is dark whatever the system says. For another brand both conditions must hold:
// a system that has the dark appearance and DarkAqua in effect; with Aqua in effect the answer is
// false. It takes its inputs as arguments and reads no state.
bool AppearanceIsDark(BrandType brand, bool systemHasDarkAppearance, Platform::UI::Appearance effective) {
  if (brand == BrandType::ORVELIN) return true;
  if (!systemHasDarkAppearance) return false;
  return effective == Platform::UI::Appearance::DarkAqua;
}

// Centres the child horizontally and aligns its top edge with the top of the parent's content
// area, in coordinates where y grows upwards from the bottom edge. A child larger than the parent
// is not clamped: it sticks out equally left and right, and below the parent's bottom edge.
Platform::UI::Point ChildWindowOrigin(const Platform::UI::Rect& parent, double parentContentHeight,
                                      const Platform::UI::Rect& child) {
  // For a parent at (100, 200), 600 wide with a content height of 400, and a child of 300 by 150:
  // x is 100 + 150 = 250 and y is 200 + 250 = 450. The child's top is then at 600, the same as the
  // parent's 200 + 400.
  return {parent.origin.x + (parent.size.width - child.size.width) * 0.5,
          parent.origin.y + (parentContentHeight - child.size.height)};
}

}  // namespace Detail

// The system check is handed over as a function, so it runs when the appearance is asked for and
// not when the environment is built.
AppDelegate::Environment AppDelegate::ThisCopy() {
  return {GetDistributionParams(), [] { return MacEx::IsMacOSVersionAtLeast(10, 14, 0); }};
}

AppDelegate::AppDelegate(Environment environment) : environment_(std::move(environment)) {}

// The explicit loop matters because a vector does not promise the order in which it destroys its
// elements. LoadInterfaceFiles stores the main window's root first, so taking roots from the back
// leaves it until the end.
AppDelegate::~AppDelegate() {
  // Child windows first, the main window (which holds the views) last.
  while (!interfaceRoots_.empty()) interfaceRoots_.pop_back();
}

// An environment with an empty check function counts as a system without the dark appearance.
// Nothing is cached, so each call reflects the appearance in effect at that moment.
bool AppDelegate::IsAppearanceDark() const {
  return Detail::AppearanceIsDark(environment_.distribution.brand,
                                  environment_.systemHasDarkAppearance && environment_.systemHasDarkAppearance(),
                                  Platform::UI::EffectiveAppearance());
}

// Gathers the outlets of all windows and views into one list, which LoadInterfaceFiles passes
// along with each file. A new outlet group has to be added here too, or the loader is never
// offered its pointers.
std::vector<Platform::UI::Outlet> AppDelegate::InterfaceOutlets() {
  OutletList outlets;
  MainWindowOutlets::AddOutlets(outlets);
  PreparingViewOutlets::AddOutlets(outlets);
  InstallViewOutlets::AddOutlets(outlets);
  EulaViewOutlets::AddOutlets(outlets);
  ProgressViewOutlets::AddOutlets(outlets);
  ConfirmationWindowOutlets::AddOutlets(outlets);
  FailureViewOutlets::AddOutlets(outlets);
  SuccessViewOutlets::AddOutlets(outlets);
  AboutPanelOutlets::AddOutlets(outlets);
  HelpPanelOutlets::AddOutlets(outlets);
  return outlets;
}

// The keys must match the action names in the interface files, including the trailing colon. The
// lambdas capture a bare `this`, so the widgets that call them must not outlive the delegate; it
// owns their windows through interfaceRoots_.
Platform::UI::Actions AppDelegate::InterfaceActions() {
  return {
      {"aboutPanelButtonPressed:", [this](QObject* sender) { AboutPanelButtonPressed(sender); }},
      {"helpPanelButtonPressed:", [this](QObject* sender) { HelpPanelButtonPressed(sender); }},
      {"helpPanelOkButtonPressed:", [this](QObject* sender) { HelpPanelOkButtonPressed(sender); }},
      {"installButtonPressed:", [this](QObject*) { InstallButtonPressed(); }},
      {"eulaAcceptTermsCheckUncheck:", [this](QObject*) { EulaAcceptTermsCheckUncheck(); }},
      {"eulaCancelButtonPressed:", [this](QObject*) { EulaCancelButtonPressed(); }},
      {"eulaNextButtonPressed:", [this](QObject*) { EulaNextButtonPressed(); }},
      {"progressCancelButtonPressed:", [this](QObject*) { ProgressCancelButtonPressed(); }},
      {"confirmationWindowNoButtonPressed:", [this](QObject*) { ConfirmationWindowNoButtonPressed(); }},
      {"confirmationWindowYesButtonPressed:", [this](QObject*) { ConfirmationWindowYesButtonPressed(); }},
      {"failureRetryButtonPressed:", [this](QObject*) { FailureRetryButtonPressed(); }},
      {"proxySettingsButtonPressed:", [this](QObject*) { ProxySettingsButtonPressed(); }},
      {"closeButtonPressed:", [this](QObject*) { CloseButtonPressed(); }},
      {"terminate:", [this](QObject*) { QuitItemPressed(); }},
  };
}

// The result depends on the main window alone. If its file fails, the others are not tried; if one
// of the others fails, the reason is logged and the result is still true.
bool AppDelegate::LoadInterfaceFiles() {
  // Registered before the first load, so that the loader can already create this class when a file
  // asks for it.
  ClickableTextField::Register();
  const std::vector<Platform::UI::Outlet> outlets = InterfaceOutlets();
  const Platform::UI::Actions actions = InterfaceActions();
  auto load = [&](const char* name) {
    const std::string path = Platform::MainBundleResourcePath(name);
    if (path.empty()) {
      Log("Cannot load the interface file %s: it is not among the bundle's resources", name);
      return false;
    }
    Platform::UI::LoadedInterface loaded = Platform::UI::LoadInterfaceFile(path, outlets, actions);
    if (!loaded.root) {
      Log("Cannot load the interface file %s: %s", name, loaded.error.c_str());
      return false;
    }
    // An outlet of the wrong class is only logged; the file still counts as loaded.
    for (const std::string& wrong : loaded.wrongOutlets) Log("Interface file %s: outlet of a wrong class: %s", name, wrong.c_str());
    // The delegate takes ownership of the window here. The order of insertion counts, because the
    // destructor relies on the main window being the first element.
    interfaceRoots_.push_back(std::move(loaded.root));
    return true;
  };
  if (!load(MainWindowFile)) return false;
  for (const char* name : SecondaryFiles) (void)load(name);  // a missing window's outlets stay empty
  return true;
}

// No value means that there are no Resources or that they lack this text, which differs from a
// text that is present but empty. The setters below then keep the interface file's wording, while
// callers that build a link or a pattern fall back to an empty string.
std::optional<QString> AppDelegate::Text(TextID id) const {
  if (!Resources) return std::nullopt;
  const std::optional<std::u16string> text = Resources->GetText(id);
  if (!text) return std::nullopt;
  return ToQString(*text);
}

// The fit also runs when no text was found, and then sizes the label to the wording it already
// has. With `fit` false the label keeps its current frame.
void AppDelegate::SetText(QLabel* field, TextID id, bool fit) {
  if (!field) return;
  // A text may carry the product name of a partner's branding.
  if (const std::optional<QString> text = Text(id)) Platform::UI::SetWrappedStringValue(field, *text);
  if (fit) Platform::UI::SizeToFit(field);
}

void AppDelegate::SetTitle(QAbstractButton* button, TextID id) {
  if (!button) return;
  if (const std::optional<QString> text = Text(id)) button->setText(*text);
  Platform::UI::SizeToFit(button);
}

// When the resources lack the picture, the view keeps the one it has. SetFont treats a missing
// font the same way.
void AppDelegate::SetImage(Platform::UI::ImageView* view, ImageID id) {
  if (!view || !Resources) return;
  if (std::shared_ptr<const QImage> image = Resources->GetImage(id)) view->SetImage(std::move(image));
}

void AppDelegate::SetFont(QWidget* control, FontID id, int size) {
  if (!control || !Resources) return;
  if (std::shared_ptr<const QFont> font = Resources->GetFont(id, size)) control->setFont(*font);
}

// The font is set before the text because SetText ends with the fit, which must measure the text
// in the headline font. In the reverse order the label would be sized for the old font.
void AppDelegate::SetHeadline(QLabel* field, TextID id) {
  if (!field) return;
  SetFont(field, FontID::Light, HeadlineFontSize);
  SetText(field, id, true);
}

void AppDelegate::SetWindowTitle() {
  if (!window) return;
  if (const std::optional<QString> title = Text(TextID::WindowTitle)) Platform::UI::SetTitle(window, *title);
}

// Expects LoadInterfaceFiles to have run, since empty outlets are skipped and not remembered for
// later. The appearance is read afresh on each call.
void AppDelegate::InitViews() {
  if (!Resources) return;
  const std::u16string version = CurrentVersion();
  const bool pendrow = environment_.distribution.product == ProductType::PENDROW;

  InitMenus();
  // Must stay ahead of InitPanels, which copies the window's title into the about panel.
  SetWindowTitle();
  InitPanels(version);

  // Backgrounds.
  const std::shared_ptr<const QImage> background = Resources->GetImage(ImageID::Background);
  // The six views share one picture through the shared pointer. If the resources have none, the
  // views keep their backgrounds.
  for (QWidget* view : std::initializer_list<QWidget*>{preparingView, installView, eulaView, progressView, failureView,
                                                      successView})
    SetViewBackgroundImage(view, background);

  // Appearance: it decides every choice between dark and light below.
  // White text when dark; when light, the interface file's colours (also after a switch from dark,
  // where white text would not be read).
  const bool dark = IsAppearanceDark();
  for (QLabel* field : std::initializer_list<QLabel*>{
           preparingText, installWelcomeText, eulaProductNameText, eulaCustomerExperienceInfoText, eulaAcceptInfoText,
           progressWelcomeText, progressCurrentStatusText, failureInfoText, successInfoText, successAppearInfoText}) {
    if (!field) continue;
    if (dark)
      Platform::UI::SetTextColor(field, Platform::UI::WhiteColor());
    else
      Platform::UI::ClearTextColor(field);
  }

  // The link texts, shared by the fields that show them.
  const QString releaseNotesText =
      ToQString(Core::FormatString(Platform::UI::FromQString(Text(TextID::ReleaseNotes).value_or(QString())), version));
  // Built once for the four views that show it, so their links agree in version and colour. A
  // missing pattern text is treated as empty.
  const Platform::UI::AttributedString releaseNotes =
      LinkText(releaseNotesText, dark ? Platform::UI::WhiteColor() : Platform::UI::BlueColor());
  const Platform::UI::AttributedString viewLog = LinkText(
      Text(TextID::ViewInstallationLog).value_or(QString()), dark ? Platform::UI::WhiteColor() : Platform::UI::BlackColor());

  // For PENDROW the product name takes the place of the welcome text. The install and progress
  // views get the same choice, so their headlines match.
  const TextID welcome = pendrow ? TextID::ProductNameNeutralPendrow : TextID::Welcome;
  InitPreparingView(dark);
  InitInstallView(dark, welcome, releaseNotes);
  InitEulaView(dark);
  InitProgressView(welcome, releaseNotes);
  InitConfirmationWindow();
  InitFailureView(viewLog, releaseNotes);
  InitSuccessView(pendrow, releaseNotes);
}

// Items are found by position and not by name. Where an item or its text is missing, the caption
// from the interface file stays.
void AppDelegate::InitMenus() {
  if (QMenu* application = MenuAt(window, ApplicationMenuPosition)) {
    if (const std::optional<QString> title = Text(TextID::WindowTitle)) application->setTitle(*title);
    const std::pair<int, TextID> items[] = {{AboutItemPosition, TextID::AboutTitle},
                                            {HideItemPosition, TextID::HideTitle},
                                            {ProxySettingsItemPosition, TextID::ProxySettingsTitle},
                                            {QuitItemPosition, TextID::QuitTitle}};
    for (const auto& [position, id] : items) {
      QAction* item = ItemAt(application, position);
      const std::optional<QString> text = Text(id);
      if (item && text) item->setText(*text);
    }
  }
  // Position 0 here is the first entry inside the help menu; the menu's own title is not changed.
  // ItemAt copes with a null menu, so a missing help menu needs no test of its own.
  if (QAction* help = ItemAt(MenuAt(window, HelpMenuPosition), 0)) {
    if (const std::optional<QString> text = Text(TextID::HelpTitle)) help->setText(*text);
  }
}

void AppDelegate::InitPanels(const std::u16string& version) {
  if (aboutPanelTitleText) {
    // The title is taken from the main window so that the two agree; without that window it
    // becomes empty.
    Platform::UI::SetStringValue(aboutPanelTitleText, window ? window->windowTitle() : QString());
    Platform::UI::SizeToFit(aboutPanelTitleText);
  }
  SetImage(aboutPanelIconImage, ImageID::AppIcon);
  if (aboutPanelInfoText) {
    if (const std::optional<QString> pattern = Text(TextID::AboutVersion))
      Platform::UI::SetStringValue(aboutPanelInfoText, ToQString(Core::FormatString(Platform::UI::FromQString(*pattern), version)));
  }
  if (helpPanelWindow) Platform::UI::SetMovableByWindowBackground(helpPanelWindow, true);
  SetImage(helpPanelIconImage, ImageID::AppIcon);
  SetText(helpPanelTitleText, TextID::HelpButton, false);
  SetText(helpPanelMessageText, TextID::HelpMessage, true);
  // The OK button's caption is the message table's, not the interface file's.
  if (helpPanelOkButton) {
    if (const std::optional<QString> text = Text(TextID::DialogOk)) helpPanelOkButton->setText(*text);
  }
}

// The indicator's appearance is the opposite of the view's: VibrantLight when the view is dark,
// VibrantDark when it is light.
void AppDelegate::InitPreparingView(bool dark) {
  if (preparingProgressIndicator) {
    preparingProgressIndicator->resize(48, 48);
    preparingProgressIndicator->StartAnimation();
  }
  SetText(preparingText, TextID::Preparing, false);
  if (preparingProgressIndicator)
    preparingProgressIndicator->SetAppearance(dark ? Platform::UI::Appearance::VibrantLight
                                                   : Platform::UI::Appearance::VibrantDark);
}

void AppDelegate::InitInstallView(bool dark, TextID welcome, const Platform::UI::AttributedString& releaseNotes) {
  SetImage(installIconImage, ImageID::AppIcon);
  SetHeadline(installWelcomeText, welcome);
  // Has to follow the headline: the hint is placed under the welcome text, whose frame is final
  // only after SetHeadline has fitted it.
  InitTenantHint(dark);
  SetImage(installLogoTextImage, ImageID::ProductLogo);
  SetTitle(installButton, TextID::InstallButton);
  SetLink(installReleaseNotesText, releaseNotes);
}

// The privacy link in the acceptance label has two parts: the label draws the coloured words, and
// a transparent button laid over them takes the click. Both therefore depend on the same location
// and length from the link markup.
void AppDelegate::InitEulaView(bool dark) {
  SetImage(eulaLogoTextImage, ImageID::ProductLogo);
  SetHeadline(eulaProductNameText, TextID::EulaTitle);
  SetText(eulaCustomerExperienceInfoText, TextID::EulaExperienceProgram, false);
  // The check boxes as the appearance draws them: a dark palette's boxes would vanish on a dark view.
  for (QCheckBox* box : std::initializer_list<QCheckBox*>{eulaCustomerExperienceCheckBox, eulaAcceptTermsCheckBox}) {
    if (box)
      Platform::UI::SetControlAppearance(box, dark ? Platform::UI::Appearance::DarkAqua : Platform::UI::Appearance::Aqua);
  }
  if (eulaAcceptInfoText) {
    // The acceptance label from the link markup of its two texts.
    const LinkMarkup acceptance =
        MakeAcceptanceLabel(Platform::UI::FromQString(Text(TextID::EulaAccept).value_or(QString())),
                            Platform::UI::FromQString(Text(TextID::EulaPrivacyStatementLink).value_or(QString())));
    const QString display = ToQString(acceptance.displayText);
    // A length of 0 means there is no range to mark as a link. The label then shows plain text,
    // and the button is not moved over it.
    if (acceptance.length > 0) {
      Platform::UI::AttributedString label;
      label.text = display;
      label.runs.push_back({acceptance.location, acceptance.length,
                            {dark ? Platform::UI::WhiteColor() : Platform::UI::BlueColor(), true}});
      Platform::UI::SetAttributedStringValue(eulaAcceptInfoText, label);
      // Fitted first: the button goes where the fitted label draws the link.
      Platform::UI::SizeToFit(eulaAcceptInfoText);
      SetLabelWithUrlButton(eulaAcceptInfoText, ToQString(acceptance.linkText), acceptance.location, acceptance.length);
    } else {
      Platform::UI::SetStringValue(eulaAcceptInfoText, display);
      Platform::UI::SizeToFit(eulaAcceptInfoText);
    }
  }
  SetTitle(eulaCancelButton, TextID::CancelLinkProgress);
  SetTitle(eulaNextButton, TextID::NextButton);
  if (eulaScrollText) {
    // Resources is used without a test because InitViews returns early when there are none;
    // another caller would have to check first. The agreement is loaded before the formatting
    // below, which only reaches text already in the document.
    Resources->SetEula(eulaScrollText);
    // The system font over the whole agreement; its bold and italic stay.
    const QFont font = Platform::UI::SystemFont(12);
    QTextCursor all(eulaScrollText->document());
    all.select(QTextCursor::Document);
    // mergeCharFormat changes only the properties set in this format, so just the family and the
    // size are set. Putting the whole QFont into it would also set weight and slant and flatten
    // the agreement's bold and italic.
    QTextCharFormat format;
    format.setFontFamilies(QStringList{font.family()});
    format.setFontPointSize(12);
    all.mergeCharFormat(format);
    eulaScrollText->setFont(font);
  }
}

// Needs no dark flag: InitViews has already coloured the welcome and status texts, and the link
// carries its own colour. The status text gets no wording here.
void AppDelegate::InitProgressView(TextID welcome, const Platform::UI::AttributedString& releaseNotes) {
  SetImage(progressIconImage, ImageID::AppIcon);
  SetHeadline(progressWelcomeText, welcome);
  SetImage(progressLogoTextImage, ImageID::ProductLogo);
  SetTitle(progressCancelButton, TextID::CancelLinkProgress);
  SetLink(progressReleaseNotesTextClick, releaseNotes);
}

// The window and its controls are tested separately, so any of them may be absent without
// affecting the rest.
void AppDelegate::InitConfirmationWindow() {
  if (confirmationWindow) {
    if (const std::optional<QString> title = Text(TextID::ConfirmationTitle))
      Platform::UI::SetTitle(confirmationWindow, *title);
  }
  SetText(confirmationWindowText, TextID::ConfirmationInfo, true);
  SetTitle(confirmationWindowNoButton, TextID::ConfirmationNo);
  SetTitle(confirmationWindowYesButton, TextID::ConfirmationYes);
}

// The workflow replaces the failure text when it shows the view.
void AppDelegate::InitFailureView(const Platform::UI::AttributedString& viewLog,
                                  const Platform::UI::AttributedString& releaseNotes) {
  SetImage(failureImage, ImageID::Failure);
  SetHeadline(failureInfoText, TextID::CancelledInfo);
  // InitReleaseNotesLinksWithHandler does not cover this field, so the handler given there does
  // not reach the log link.
  SetLink(failureShowLogTextClick, viewLog);
  SetTitle(failureRetryButton, TextID::RetryButton);
  SetTitle(failureCloseButton, TextID::CloseButton);
  SetLink(failureReleaseNotesTextClick, releaseNotes);
}

// PENDROW differs in three places: the status headline, the second text, which is hidden, and the
// close button's caption.
void AppDelegate::InitSuccessView(bool pendrow, const Platform::UI::AttributedString& releaseNotes) {
  SetImage(successImage, ImageID::Success);
  SetHeadline(successInfoText, pendrow ? TextID::SuccessStatusPendrow : TextID::SuccessStatus);
  if (successAppearInfoText) {
    if (pendrow)
      successAppearInfoText->hide();
    else
      SetText(successAppearInfoText, TextID::SuccessAppearStatus, true);
  }
  SetTitle(successCloseButton, pendrow ? TextID::ClosePendrowButton : TextID::CloseButton);
  SetLink(successReleaseNotesTextClick, releaseNotes);
}

// Without an enrollment token the hint is hidden if it exists and is not created. With one, an
// existing label is reused and a new one is made only when there is none, so repeated calls do not
// stack labels.
void AppDelegate::InitTenantHint(bool dark) {
  if (!HasEnrollmentToken) {
    if (EnrollmentTokenInfoText) EnrollmentTokenInfoText->hide();
    return;
  }
  const std::u16string pattern = Platform::UI::FromQString(Text(TextID::TenantHint).value_or(QString()));
  // The order of the arguments matters to the pattern: the tenant's name comes first, its UUID
  // second.
  const QString hint = ToQString(Core::FormatString(pattern, TenantName, TenantUUID));
  if (!EnrollmentTokenInfoText && installView) {
    // The install view becomes the label's parent and so deletes it along with itself; nothing
    // here may delete it.
    auto* field = new QLabel(installView);
    field->setObjectName("EnrollmentTokenInfoText");
    field->setGeometry(TenantHintX, TenantHintY, TenantHintWidth, TenantHintHeight);
    field->setTextInteractionFlags(Qt::NoTextInteraction);
    field->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Wrapping together with the maximum width makes a long tenant name grow the label downwards
    // instead of past the 440 points.
    field->setWordWrap(true);
    field->setMaximumWidth(TenantHintWidth);
    field->setFont(Platform::UI::BoldSystemFont(TenantHintFontSize));
    if (dark) Platform::UI::SetTextColor(field, Platform::UI::WhiteColor());
    EnrollmentTokenInfoText = field;
  }
  if (!EnrollmentTokenInfoText) return;
  Platform::UI::SetWrappedStringValue(EnrollmentTokenInfoText, hint);
  Platform::UI::SizeToFit(EnrollmentTokenInfoText);
  // Needed in two cases: a label hidden by an earlier call without a token, and a new one, since
  // Qt does not show a child added to an already visible parent by itself.
  EnrollmentTokenInfoText->show();
  if (installWelcomeText) {
    // Left-aligned with the welcome text, its top 8 points below the welcome text's bottom.
    const QRect welcomeFrame = installWelcomeText->geometry();
    // A welcome text at y 120 with height 30 puts the hint at 120 + 30 + 8 = 158. QRect::bottom()
    // would give 149 instead of 150, hence the sum of y and height. Without a welcome text the
    // hint keeps its earlier position.
    EnrollmentTokenInfoText->move(welcomeFrame.x(), welcomeFrame.y() + welcomeFrame.height() + TenantHintGap);
  }
}

// Gives the same handler to the release notes links of four views and replaces any earlier one.
// Call it after the interface files are loaded, because a field that is still empty is passed
// over.
void AppDelegate::InitReleaseNotesLinksWithHandler(const std::function<void()>& handler) {
  for (ClickableTextField* field : std::initializer_list<ClickableTextField*>{
           installReleaseNotesText, progressReleaseNotesTextClick, failureReleaseNotesTextClick, successReleaseNotesTextClick})
    if (field) field->clickHandler = handler;
}

// The label must already have its final text and size, because the button is placed where the
// label draws the range at this moment. It does not follow later changes to the label.
void AppDelegate::SetLabelWithUrlButton(QLabel* label, const QString&, std::int32_t location, std::int32_t length) {
  QPushButton* button = eulaAcceptPrivacyTextClick;
  if (!label || !button || !button->parentWidget()) return;
  // The rectangle is relative to the label. If the label sits at (20, 30) in the button's parent
  // and the range at (90, 0), the button goes to (110, 30) with the range's size. The way through
  // global coordinates also works when label and button have different parents.
  const QRect range = Platform::UI::BoundingRectForRange(label, location, length);
  // With no drawn range there is nothing to cover, so the button keeps its place and look.
  if (range.isEmpty()) return;
  // From the label's coordinates into those of the view that holds the button.
  const QPoint origin = button->parentWidget()->mapFromGlobal(label->mapToGlobal(range.topLeft()));
  button->setGeometry(QRect(origin, range.size()));
  button->setFlat(true);
  // A blank caption and a transparent style keep the button from painting over the link words the
  // label draws beneath it.
  button->setText(QStringLiteral(" "));
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
  button->setCursor(Qt::PointingHandCursor);
  // Puts the button above its siblings; a label lying on top of it could otherwise receive the
  // clicks.
  button->raise();
}

// The log line is written even when the panel's file could not be loaded; ShowWindow then returns
// without doing anything.
void AppDelegate::AboutPanelButtonPressed(QObject*) {
  Log("Showing about panel window");
  ShowWindow(window, aboutPanelWindow);
}

void AppDelegate::HelpPanelButtonPressed(QObject*) {
  Log("Showing help panel window");
  ShowWindow(window, helpPanelWindow);
}

void AppDelegate::HelpPanelOkButtonPressed(QObject*) {
  Log("User pressed Close button, closing the help panel window");
  // Takes the panel off the screen without destroying it. interfaceRoots_ still owns it, so the
  // help button can show it again.
  if (helpPanelWindow) Platform::UI::OrderOut(helpPanelWindow);
}

}  // namespace Onramp
