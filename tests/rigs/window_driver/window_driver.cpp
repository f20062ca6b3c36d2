// A Qt plugin that drives the windows of a real program from a script, so tests run the programs as
// they ship: no switch of theirs is involved. Loaded by Qt at the application's start with
//
//   QT_PLUGIN_PATH=<folder holding generic/window_driver.so> QT_QPA_GENERIC_PLUGINS=window_driver:SCRIPT
//
// SCRIPT holds one step per line, done in order, each once its widget (found by objectName) is there
// ('#' lines and blank lines are skipped):
//
//   wait-shown NAME          until NAME is visible
//   wait-hidden NAME         until NAME is hidden or gone
//   wait-text NAME TEXT      until NAME's text is TEXT
//   report NAME              writes "NAME CLASS visible=0|1 text=... checked=... value=..." (what it has)
//   click NAME               clicks the middle of NAME with the mouse
//   close NAME               closes NAME's window, as its title bar's close button does
//   shot NAME PATH           saves a picture of NAME's window as PATH (PNG)
//   touch PATH               makes the empty file PATH (a stand-in may wait for it)
//   alert BUTTON [PATH]      waits for an alert, writes "alert TEXT | INFORMATIVE | BUTTON, ... | icon=0|1",
//                            saves its picture as PATH when given, and clicks its button BUTTON
//
// SCRIPT.report receives those lines and, as they happen, "shown NAME" and "hidden NAME" of every
// named window (an alert is "alert"). A step that cannot be done (within a minute, when it waits)
// writes "failed: STEP" and ends the process with exit code 98.

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QGenericPlugin>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

class Driver : public QObject {
 public:
  explicit Driver(const QString& script) : report_(script + ".report") {
    QFile file(script);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
      for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        const QString step = line.trimmed();
        if (!step.isEmpty() && !step.startsWith('#')) steps_.append(step);
      }
    }
    if (!report_.open(QIODevice::WriteOnly | QIODevice::Append)) std::fprintf(stderr, "window_driver: no report file\n");
    QCoreApplication::instance()->installEventFilter(this);
    connect(&timer_, &QTimer::timeout, this, &Driver::Tick);
    timer_.start(10);
    clock_.start();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Hide) || event->spontaneous() || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) return false;
    const QString name = qobject_cast<QMessageBox*>(widget) ? QStringLiteral("alert") : widget->objectName();
    if (!name.isEmpty()) Write((type == QEvent::Show ? "shown " : "hidden ") + name);
    return false;
  }

 private:
  static QWidget* Find(const QString& name) {
    for (QWidget* widget : QApplication::allWidgets())
      if (widget->objectName() == name) return widget;
    return nullptr;
  }

  static QMessageBox* VisibleAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
  }

  static QString TextOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    return widget->isWindow() ? widget->windowTitle() : QString();
  }

  void Write(const QString& line) {
    report_.write((line + '\n').toUtf8());
    report_.flush();
  }

  // Does the step; false while it has to wait.
  bool Do(const QString& step) {
    const QString command = step.section(' ', 0, 0);
    const QString name = step.section(' ', 1, 1);
    const QString rest = step.section(' ', 2);
    if (command == "touch") {
      QFile file(name);
      if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) Fail(step + " (cannot make it)");
      return true;
    }
    QWidget* widget = command == "alert" ? nullptr : Find(name);
    if (command == "wait-hidden") return !widget || !widget->isVisible();
    if (command == "alert") {
      QMessageBox* box = VisibleAlert();
      if (!box) return false;
      QStringList buttons;
      QAbstractButton* chosen = nullptr;
      for (QAbstractButton* button : box->buttons()) {
        buttons.append(button->text());
        if (button->text() == name) chosen = button;
      }
      Write("alert " + box->text() + " | " + box->informativeText() + " | " + buttons.join(", ") +
            " | icon=" + (box->iconPixmap().isNull() ? "0" : "1"));
      if (!rest.isEmpty()) box->grab().save(rest, "PNG");
      if (!chosen) Fail(step + " (no such button)");
      Click(chosen);
      return true;
    }
    if (!widget) return false;
    if (command == "wait-shown") return widget->isVisible();
    if (command == "wait-text") return TextOf(widget) == rest;
    if (command == "report") {
      QString line = name + " " + widget->metaObject()->className() + " visible=" + (widget->isVisible() ? "1" : "0") +
                     " text=" + TextOf(widget);
      if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->isCheckable())
        line += QString(" checked=") + (button->isChecked() ? "1" : "0");
      if (auto* bar = qobject_cast<QProgressBar*>(widget)) line += " value=" + QString::number(bar->value());
      Write(line);
      return true;
    }
    if (command == "click") {
      if (!widget->isVisible() || !widget->isEnabled()) return false;
      Click(widget);
      return true;
    }
    if (command == "close") {
      QPointer<QWidget> window = widget->window();
      QTimer::singleShot(0, this, [window] {
        if (window) window->close();
      });
      return true;
    }
    if (command == "shot") {
      if (!widget->isVisible()) return false;
      if (!widget->window()->grab().save(rest, "PNG")) Fail(step + " (cannot save)");
      return true;
    }
    Fail(step + " (unknown step)");
    return true;
  }

  // Clicked once the current step is over: what the click starts (a modal run) must not hold it.
  void Click(QWidget* widget) {
    QPointer<QWidget> target = widget;
    QTimer::singleShot(0, this, [target] {
      if (target) QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
    });
  }

  [[noreturn]] void Fail(const QString& why) {
    Write("failed: " + why);
    report_.close();
    std::_Exit(98);
  }

  void Tick() {
    if (busy_ || steps_.isEmpty()) return;
    busy_ = true;
    if (Do(steps_.front())) {
      steps_.removeFirst();
      clock_.restart();
    } else if (clock_.elapsed() > 60000) {
      Fail(steps_.front());
    }
    busy_ = false;
  }

  QFile report_;
  QStringList steps_;
  QTimer timer_;
  QElapsedTimer clock_;
  bool busy_ = false;
};

}  // namespace

class WindowDriverPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_driver.json")

 public:
  QObject* create(const QString& key, const QString& script) override {
    if (key != QLatin1String("window_driver") || script.isEmpty()) return nullptr;
    return new Driver(script);
  }
};

#include "window_driver.moc"
