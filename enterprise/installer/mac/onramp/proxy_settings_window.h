#ifndef ENTERPRISE_INSTALLER_MAC_ONRAMP_PROXY_SETTINGS_WINDOW_H
#define ENTERPRISE_INSTALLER_MAC_ONRAMP_PROXY_SETTINGS_WINDOW_H

// The modal "Proxy server settings" window: a check box and the proxy's four fields, pre-filled from
// the registry, the earlier agent or the system; Save hands them to MacProxySettings. Main thread.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <string>

namespace Onramp {

// The interface file's name.
constexpr char ProxySettingsInterfaceFile[] = "KvrRegisterUiProxySettings.ui";

class ProxySettingsWindowController {
 public:
  // Finds the interface file (beside the executable, else among the bundle's resources); the window
  // is loaded on first use.
  ProxySettingsWindowController();
  ~ProxySettingsWindowController();
  ProxySettingsWindowController(const ProxySettingsWindowController&) = delete;
  ProxySettingsWindowController& operator=(const ProxySettingsWindowController&) = delete;

  // Runs the window as the application's modal window; returns when Save, Cancel or the title bar's
  // close button ended it.
  void ShowProxySettings();
  // Ends the modal run and closes the window.
  void CloseWindow();
  // The window, loaded (and filled) on the first call; null when its file cannot be read.
  QWidget* Window();

  void SaveButtonPressed();
  void CancelButtonPressed();
  void UseProxyCheckboxPressed();
  void ControlTextDidChange();

  QPointer<QLabel> ProxyAddressLabel;
  QPointer<QLabel> ProxyPortLabel;
  QPointer<QLabel> ProxyLoginLabel;
  QPointer<QLabel> ProxyPasswordLabel;
  QPointer<QLineEdit> ProxyAddressText;
  QPointer<QLineEdit> ProxyPortText;
  QPointer<QLineEdit> ProxyLoginText;
  QPointer<QLineEdit> ProxyPasswordText;
  QPointer<QCheckBox> UseProxyCheckBox;
  QPointer<QPushButton> CancelButton;
  QPointer<QPushButton> SaveButton;
  QPointer<QWidget> ProxySettingsWindow;

 private:
  void WindowDidLoad();
  void InitView();
  void FillDefaultValues();
  void UpdateView();

  std::string interfacePath_;
  std::unique_ptr<QWidget> root_;
  bool loadFailed_ = false;
};

// A field's integer value as the target system's text fields read it: leading blanks, an optional
// sign and the digits that follow; 0 when there are none; clamped to the int range.
int IntValue(const QString& text);

}  // namespace Onramp

#endif
