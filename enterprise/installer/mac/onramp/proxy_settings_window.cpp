/*
 * Runs the modal proxy window: it loads the interface file on first use, fills the fields from the
 * first proxy source that yields one, and hands the edited values to MacProxySettings on Save.
 * ShowProxySettings blocks in the modal loop until CloseWindow stops it or the user closes the
 * window. Edits and the check box both lead to UpdateView, which derives from the current fields
 * what is enabled. Controls are tested before use, since an outlet may be unset.
 */
#include "enterprise/installer/mac/onramp/proxy_settings_window.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <vector>

#include "core/common/message_texts.h"
#include "core/common/posixex.h"
#include "core/common/text_conversion.h"
#include "enterprise/installer/mac/onramp/log.h"
#include "enterprise/installer/mac/onramp/onramp_texts.h"
#include "enterprise/installer/mac/onramp/proxy_settings.h"
#include "network/http_proxy_settings.h"
#include "platform/bundle.h"
#include "platform/ui/interface_file.h"
#include "platform/ui/windows.h"

namespace Onramp {

namespace {

// An id without a text gives an empty string, not a null pointer passed on.
QString Message(TextFromMessageFile id) {
  const char16_t* text = GetTextFromMessageFile(id);
  return QString::fromUtf16(text ? text : u"");
}

bool PathExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

// Reads a leading integer as far as it goes: " 8080x" gives 8080, "-5" gives -5, and "" or "abc"
// gives 0. Values beyond the int range are clamped to its ends.
int IntValue(const QString& text) {
  int i = 0;
  while (i < text.size() && text[i].isSpace()) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i].unicode() - u'0');
    // Stops before the long long can overflow on a long run of digits. The limit is one above
    // INT_MAX so that "-2147483648" is still read exactly.
    if (value > static_cast<long long>(INT_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

ProxySettingsWindowController::ProxySettingsWindowController() {
  std::string module = Common::ToUtf8(Common::GetModulePath());
  const std::string::size_type slash = module.rfind('/');
  // The interface file is looked for beside the program: a module "/opt/a/tool" gives "/opt/a/"
  // and the file's name.
  const std::string path = (slash == std::string::npos ? std::string() : module.substr(0, slash)) + "/" + ProxySettingsInterfaceFile;
  if (PathExists(path)) {
    interfacePath_ = path;
  } else {
    // The folder is wherever the program was copied to: an entry of the log, its path escaped.
    Log("NIB does not exist by full path '%s', opening by name '%s'", path, ProxySettingsInterfaceFile);
    interfacePath_ = Platform::MainBundleResourcePath(ProxySettingsInterfaceFile);
  }
}

ProxySettingsWindowController::~ProxySettingsWindowController() = default;

QWidget* ProxySettingsWindowController::Window() {
  // The file is loaded once at most. Later calls return the same window without filling it again,
  // and a failed load is not retried.
  if (root_ || loadFailed_) return ProxySettingsWindow;
  const std::vector<Platform::UI::Outlet> outlets = {
      {"ProxyAddressLabel", ProxyAddressLabel}, {"ProxyPortLabel", ProxyPortLabel},
      {"ProxyLoginLabel", ProxyLoginLabel},     {"ProxyPasswordLabel", ProxyPasswordLabel},
      {"ProxyAddressText", ProxyAddressText},   {"ProxyPortText", ProxyPortText},
      {"ProxyLoginText", ProxyLoginText},       {"ProxyPasswordText", ProxyPasswordText},
      {"UseProxyCheckBox", UseProxyCheckBox},   {"CancelButton", CancelButton},
      {"SaveButton", SaveButton},               {"ProxySettingsWindow", ProxySettingsWindow},
  };
  const Platform::UI::Actions actions = {
      {"saveButtonPressed:", [this](QObject*) { SaveButtonPressed(); }},
      {"cancelButtonPressed:", [this](QObject*) { CancelButtonPressed(); }},
      {"useProxyCheckboxPressed:", [this](QObject*) { UseProxyCheckboxPressed(); }},
  };
  // An empty path means the bundle lookup found nothing; it is turned into a load error so that
  // both failures take the same way out.
  Platform::UI::LoadedInterface loaded =
      interfacePath_.empty() ? Platform::UI::LoadedInterface{nullptr, "not among the bundle's resources", {}, {}}
                             : Platform::UI::LoadInterfaceFile(interfacePath_, outlets, actions);
  if (!loaded.root) {
    Log("Cannot load the proxy window '%s': %s", ProxySettingsInterfaceFile, loaded.error);
    loadFailed_ = true;
    return nullptr;
  }
  root_ = std::move(loaded.root);
  // Without a window outlet the loaded root serves as the window.
  if (!ProxySettingsWindow) ProxySettingsWindow = root_.get();
  // With root_ as the context object, the connections end when the root is destroyed. The lambdas
  // hold this controller's address, so it must stay in place while they can fire.
  for (QLineEdit* field : {ProxyAddressText.data(), ProxyPortText.data(), ProxyLoginText.data(), ProxyPasswordText.data()}) {
    if (field) QObject::connect(field, &QLineEdit::textChanged, root_.get(), [this] { ControlTextDidChange(); });
  }
  WindowDidLoad();
  return ProxySettingsWindow;
}

void ProxySettingsWindowController::WindowDidLoad() {
  InitView();
  std::fprintf(stderr, "proxy window loaded\n");
}

void ProxySettingsWindowController::InitView() {
  if (ProxySettingsWindow) ProxySettingsWindow->setWindowTitle(Message(TEXT_MAC_HTTP_PROXY_DIALOG_TITLE));
  auto set = [](auto* control, TextFromMessageFile id) {
    if (control) control->setText(Message(id));
  };
  set(ProxyAddressLabel.data(), TEXT_ENTERPRISE_INSTALLER_IP_NAME_PROMT);
  set(ProxyPortLabel.data(), TEXT_MAC_HTTP_PROXY_PORT_LABEL);
  set(ProxyLoginLabel.data(), TEXT_QJX_UI_LOGIN_LABEL);
  set(ProxyPasswordLabel.data(), TEXT_QJX_UI_PASSWORD_LABEL);
  set(CancelButton.data(), TEXT_QJX_UI_CANCEL_BUTTON);
  set(SaveButton.data(), TEXT_MAC_HTTP_PROXY_SAVE_BUTTON);
  set(UseProxyCheckBox.data(), TEXT_MAC_HTTP_PROXY_CHECKBOX);
  // The fields are filled before UpdateView, which reads them to set the final state of the fields
  // and the Save button.
  FillDefaultValues();
  UpdateView();
}

void ProxySettingsWindowController::FillDefaultValues() {
  Network::HttpProxySettings record;
  // The order is the priority: the agent's own record, then the earlier agent's, then the
  // system's. A later source is read only when those before it gave nothing.
  bool found = Network::LoadOrvelinHttpProxySettings(record) || MacProxySettings::LoadLegacyFilesHttpProxySettings(record);
  if (!found) {
    try {
      found = Network::LoadSystemHttpProxySettings(record);
    } catch (const Common::Error&) {
      found = false;  // a proxy text with a bad escape is no proxy
    }
  }
  // Clears whatever a failed load may have left in the record before it reaches the fields.
  if (!found) record.Reset();
  if (UseProxyCheckBox) UseProxyCheckBox->setChecked(found);
  if (SaveButton) SaveButton->setEnabled(found);
  // With the scheme of an https proxy, so that Save keeps it.
  if (ProxyAddressText) ProxyAddressText->setText(QString::fromStdString(Network::ProxyAddress(record)));
  if (ProxyPortText) ProxyPortText->setText(QString::number(record.port));
  if (ProxyLoginText) ProxyLoginText->setText(QString::fromStdString(record.login));
  if (ProxyPasswordText) ProxyPasswordText->setText(QString::fromStdString(record.password));
}

void ProxySettingsWindowController::UpdateView() {
  const bool use = UseProxyCheckBox && UseProxyCheckBox->isChecked();
  for (QLineEdit* field : {ProxyAddressText.data(), ProxyPortText.data(), ProxyLoginText.data(), ProxyPasswordText.data()}) {
    if (field) field->setEnabled(use);
  }
  if (!SaveButton) return;
  const int port = ProxyPortText ? IntValue(ProxyPortText->text()) : 0;
  // With the box off Save is always possible, so that a proxy can be switched off. With it on, an
  // address and a port from 1 to 65535 are required: "70000" or an empty port disables Save.
  SaveButton->setEnabled(!use || (ProxyAddressText && !ProxyAddressText->text().isEmpty() &&
                                  Network::ProxyPortFromNumber(port) != 0));
}

void ProxySettingsWindowController::ShowProxySettings() {
  QWidget* window = Window();
  if (!window) return;
  (void)Platform::UI::RunModalForWindow(window);  // Save and Cancel did their work; a close saves nothing
}

void ProxySettingsWindowController::CloseWindow() {
  // Ends the loop that ShowProxySettings waits in; closing the window alone is left as the second
  // step.
  Platform::UI::StopModal();
  if (ProxySettingsWindow) ProxySettingsWindow->close();
}

void ProxySettingsWindowController::SaveButtonPressed() {
  const bool use = UseProxyCheckBox && UseProxyCheckBox->isChecked();
  Network::HttpProxySettings record;
  // With the box off the address is not taken over; a record without a host makes the save delete
  // both agent-core keys.
  if (use && ProxyAddressText) Network::SetProxyAddress(record, ProxyAddressText->text().toStdString());
  // Outside 1 to 65535 the field names no port (Save is only enabled so with the box off).
  record.port = Network::ProxyPortFromNumber(ProxyPortText ? IntValue(ProxyPortText->text()) : 0);
  record.login = ProxyLoginText ? ProxyLoginText->text().toStdString() : std::string();
  record.password = ProxyPasswordText ? ProxyPasswordText->text().toStdString() : std::string();
  // Blocks until the service has been unloaded and loaded again, so the window closes only after
  // that. Failures are logged and the window closes all the same.
  MacProxySettings::SaveHttpProxySettings(record);
  CloseWindow();
}

void ProxySettingsWindowController::CancelButtonPressed() { CloseWindow(); }

void ProxySettingsWindowController::UseProxyCheckboxPressed() {
  if (UseProxyCheckBox) UseProxyCheckBox->setFocus();
  UpdateView();
}

// Also reached when FillDefaultValues sets a field's text, not only when the user types.
void ProxySettingsWindowController::ControlTextDidChange() { UpdateView(); }

}  // namespace Onramp
