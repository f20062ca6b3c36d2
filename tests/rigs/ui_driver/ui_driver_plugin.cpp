// A Qt generic plugin for tests: loaded into an unchanged windowed program through
// QT_QPA_GENERIC_PLUGINS="orvelinuidriver:SCRIPT" (with QT_PLUGIN_PATH naming the folder above its
// "generic" folder), it runs the commands of the file SCRIPT against the program's widgets, found by
// object name, and appends what it reads to SCRIPT.out, one line each. Commands, one a line:
//   wait-shown NAME            until the widget is visible
//   wait-hidden NAME           until the widget exists and is not visible
//   wait-text NAME TEXT        until the widget's text contains TEXT
//   wait-enabled NAME / wait-disabled NAME
//   click NAME                 clicks a button or check box, or triggers a menu item (QAction)
//   type NAME TEXT             replaces a line field's text as typing does (TEXT may be empty)
//   print NAME                 "NAME text=<text> enabled=0|1 visible=0|1 checked=0|1"
//   alert BUTTON               waits for a modal message box, prints "alert <message> | <informative>
//                              | <buttons from the left>" and clicks the button titled BUTTON
//   close NAME                 closes the widget's window as its title bar's close button does
//   shot NAME FILE             saves a picture of the widget's window as FILE
//   wait-file PATH             until PATH exists
//   touch PATH                 makes the empty file PATH
//   remove PATH                removes the file PATH
// A condition that does not hold within a minute writes "timeout <command>" and ends the program
// with status 97, so a test never waits forever.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>
#include <QTimer>
#include <QWidget>
#include <unistd.h>

#include <chrono>

namespace {

class Driver : public QObject {
 public:
  explicit Driver(const QString& script) : outPath_(script + ".out") {
    QFile file(script);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
      for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (!line.trimmed().isEmpty()) commands_.push_back(line);
      }
    }
    connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
    timer_.start(20);
    since_ = std::chrono::steady_clock::now();
  }

 private:
  static QObject* Find(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == name) return top;
      if (QObject* found = top->findChild<QObject*>(name)) return found;
    }
    return nullptr;
  }

  static QString TextOf(QObject* object) {
    if (auto* label = qobject_cast<QLabel*>(object)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(object)) return button->text();
    if (auto* field = qobject_cast<QLineEdit*>(object)) return field->text();
    if (auto* action = qobject_cast<QAction*>(object)) return action->text();
    if (auto* widget = qobject_cast<QWidget*>(object)) return widget->windowTitle();
    return QString();
  }

  void Write(const QString& line) {
    QFile out(outPath_);
    if (out.open(QIODevice::Append | QIODevice::Text)) out.write((line + "\n").toUtf8());
  }

  // Whether the command is done (false: try again on the next tick).
  bool Run(const QString& command) {
    const QString verb = command.section(' ', 0, 0);
    const QString name = command.section(' ', 1, 1);
    const QString rest = command.section(' ', 2);
    QObject* object = Find(name);
    auto* widget = qobject_cast<QWidget*>(object);
    if (verb == "wait-shown") return widget && widget->isVisible();
    if (verb == "wait-hidden") return widget && !widget->isVisible();
    if (verb == "wait-text") return object && TextOf(object).contains(rest);
    if (verb == "wait-enabled") return widget && widget->isEnabled();
    if (verb == "wait-disabled") return widget && !widget->isEnabled();
    if (verb == "wait-file") return ::access(command.section(' ', 1).toLocal8Bit().constData(), F_OK) == 0;
    if (verb == "touch") {
      QFile file(command.section(' ', 1));
      return file.open(QIODevice::WriteOnly) || true;  // a file that cannot be made shows in the test
    }
    if (verb == "remove") {
      (void)QFile::remove(command.section(' ', 1));  // a file that stays shows in the test
      return true;
    }
    if (verb == "click") {
      if (auto* button = qobject_cast<QAbstractButton*>(object)) {
        if (!button->isVisible() || !button->isEnabled()) return false;
        QTimer::singleShot(0, button, [button] { button->click(); });  // may run a modal loop
        return true;
      }
      if (auto* action = qobject_cast<QAction*>(object)) {
        QTimer::singleShot(0, action, [action] { action->trigger(); });
        return true;
      }
      return false;
    }
    if (verb == "type") {
      auto* field = qobject_cast<QLineEdit*>(object);
      if (!field || !field->isEnabled()) return false;
      field->setText(rest);
      return true;
    }
    if (verb == "print") {
      if (!object) return false;
      auto* button = qobject_cast<QAbstractButton*>(object);
      Write(QString("%1 text=%2 enabled=%3 visible=%4 checked=%5")
                .arg(name, TextOf(object))
                .arg(widget && widget->isEnabled() ? 1 : 0)
                .arg(widget && widget->isVisible() ? 1 : 0)
                .arg(button && button->isChecked() ? 1 : 0));
      return true;
    }
    if (verb == "alert") {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return false;
      const QString wanted = command.section(' ', 1);
      QStringList titles;
      QAbstractButton* chosen = nullptr;
      for (QAbstractButton* button : box->buttons()) {
        titles << button->text();
        if (button->text() == wanted) chosen = button;
      }
      Write(QString("alert %1 | %2 | %3").arg(box->text(), box->informativeText(), titles.join(", ")));
      if (!chosen) return false;
      QTimer::singleShot(0, chosen, [chosen] { chosen->click(); });
      return true;
    }
    if (verb == "close") {
      if (!widget) return false;
      QWidget* top = widget->window();
      QTimer::singleShot(0, top, [top] { top->close(); });
      return true;
    }
    if (verb == "shot") {
      if (!widget || !widget->isVisible()) return false;
      widget->window()->grab().save(rest);
      return true;
    }
    Write("unknown " + command);
    return true;
  }

  void Step() {
    if (next_ >= commands_.size()) {
      timer_.stop();
      return;
    }
    if (Run(commands_[next_])) {
      ++next_;
      since_ = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since_ > std::chrono::seconds(60)) {
      Write("timeout " + commands_[next_]);
      ::_exit(97);
    }
  }

  QString outPath_;
  QStringList commands_;
  qsizetype next_ = 0;
  QTimer timer_;
  std::chrono::steady_clock::time_point since_;
};

}  // namespace

class UiDriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ui_driver.json")

 public:
  QObject* create(const QString& key, const QString& scriptPath) override {
    if (key.compare("orvelinuidriver", Qt::CaseInsensitive) != 0) return nullptr;
    return new Driver(scriptPath);
  }
};

#include "ui_driver_plugin.moc"
