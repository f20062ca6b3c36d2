// A Qt plugin that drives the windows of a real program from a script, so tests run the programs as
// they ship: no switch of theirs is involved. Loaded by Qt at the application's start with
//
//   QT_PLUGIN_PATH=<folder holding generic/window_driver.so> QT_QPA_GENERIC_PLUGINS=window_driver:SCRIPT
//
// SCRIPT holds one step per line, done in order, each once its widget or menu item (found by
// objectName) is there ('#' lines and blank lines are skipped):
//
//   wait-shown NAME          until NAME is visible
//   wait-hidden NAME         until NAME is hidden or gone
//   wait-enabled NAME        until NAME is enabled
//   wait-text NAME TEXT      until NAME's text is TEXT
//   wait-text-has NAME TEXT  until NAME's text contains TEXT
//   report NAME              writes "NAME CLASS visible=0|1 enabled=0|1 text=..." and, for a button
//                            " checked=0|1", for a progress bar " value=N"
//   geometry NAME            writes "NAME geometry=X,Y WxH visible=0|1": NAME's frame in its window
//   ink NAME                 writes "NAME ink=X,Y WxH tooltip=TEXT" for the plain-text label NAME: the
//                            rectangle in its window that its text takes as the label lays it out
//                            (drawn or not), and its tool tip
//   click NAME               clicks a visible, enabled button, widget (the mouse in its middle) or
//                            menu item
//   type NAME TEXT           replaces the text of the line field NAME as typing does (TEXT may be empty)
//   close NAME               closes NAME's window, as its title bar's close button does
//   shot NAME PATH           saves a picture of NAME's window as PATH (PNG)
//   touch PATH               makes the empty file PATH (a stand-in may wait for it)
//   remove PATH              removes the file PATH
//   alert BUTTON [PATH]      waits for an alert, writes "alert TEXT | INFORMATIVE | BUTTON, ... | icon=0|1",
//                            saves its picture as PATH (an absolute path) when given, and clicks its
//                            button BUTTON (the words up to PATH)
//   alert-frame              waits for an alert, writes "alert-frame frame=X,Y WxH area=X,Y WxH
//                            buttons=X,Y WxH;... tooltip=TEXT": its frame, its screen's free area and its
//                            buttons, on the screen, and its tool tip (line feeds as "\n")
//
// SCRIPT.report receives those lines and, as they happen, "shown NAME" and "hidden NAME" of every
// named window (an alert is "alert"). A step that cannot be done (within a minute, when it waits)
// writes "failed: STEP" and ends the process with exit code 98.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QGenericPlugin>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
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
  // A widget or a menu item (QAction).
  static QObject* Find(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == name) return top;
      if (QObject* found = top->findChild<QObject*>(name)) return found;
    }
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
    if (auto* field = qobject_cast<QLineEdit*>(widget)) return field->text();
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
    if (command == "remove") {
      if (QFile::exists(name) && !QFile::remove(name)) Fail(step + " (cannot remove it)");
      return true;
    }
    if (command == "alert") {
      QMessageBox* box = VisibleAlert();
      if (!box) return false;
      QString title = step.section(' ', 1);
      QString path;
      if (title.section(' ', -1).startsWith('/')) {
        path = title.section(' ', -1);
        title = title.section(' ', 0, -2);
      }
      QStringList buttons;
      QAbstractButton* chosen = nullptr;
      for (QAbstractButton* button : box->buttons()) {
        buttons.append(button->text());
        if (button->text() == title) chosen = button;
      }
      Write("alert " + box->text() + " | " + box->informativeText() + " | " + buttons.join(", ") +
            " | icon=" + (box->iconPixmap().isNull() ? "0" : "1"));
      if (!path.isEmpty()) box->grab().save(path, "PNG");
      if (!chosen) Fail(step + " (no such button)");
      Click(chosen);
      return true;
    }
    if (command == "alert-frame") {
      QMessageBox* box = VisibleAlert();
      if (!box) return false;
      const auto rect = [](const QRect& r) {
        return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
      };
      QStringList buttons;
      for (QAbstractButton* button : box->buttons())
        buttons.append(rect(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())));
      Write("alert-frame frame=" + rect(box->frameGeometry()) + " area=" + rect(box->screen()->availableGeometry()) +
            " buttons=" + buttons.join(';') +
            " tooltip=" + QString(box->toolTip()).replace('\n', QLatin1String("\\n")));
      return true;
    }
    QObject* object = Find(name);
    auto* widget = qobject_cast<QWidget*>(object);
    if (command == "wait-hidden") return !widget || !widget->isVisible();
    if (command == "click") {
      if (auto* action = qobject_cast<QAction*>(object)) {
        if (!action->isEnabled()) return false;
        QPointer<QAction> target = action;
        QTimer::singleShot(0, this, [target] {
          if (target) target->trigger();
        });
        return true;
      }
      if (!widget || !widget->isVisible() || !widget->isEnabled()) return false;
      Click(widget);
      return true;
    }
    if (!widget) return false;
    if (command == "wait-shown") return widget->isVisible();
    if (command == "wait-enabled") return widget->isEnabled();
    if (command == "wait-text") return TextOf(widget) == rest;
    if (command == "wait-text-has") return TextOf(widget).contains(rest);
    if (command == "report") {
      QString line = name + " " + widget->metaObject()->className() + " visible=" + (widget->isVisible() ? "1" : "0") +
                     " enabled=" + (widget->isEnabled() ? "1" : "0") + " text=" + TextOf(widget);
      if (auto* button = qobject_cast<QAbstractButton*>(widget))
        line += QString(" checked=") + (button->isChecked() ? "1" : "0");
      if (auto* bar = qobject_cast<QProgressBar*>(widget)) line += " value=" + QString::number(bar->value());
      Write(line);
      return true;
    }
    if (command == "geometry") {
      const QPoint origin = widget->mapTo(widget->window(), QPoint(0, 0));
      Write(QString("%1 geometry=%2,%3 %4x%5 visible=%6")
                .arg(name)
                .arg(origin.x())
                .arg(origin.y())
                .arg(widget->width())
                .arg(widget->height())
                .arg(widget->isVisible() ? 1 : 0));
      return true;
    }
    if (command == "ink") {
      auto* label = qobject_cast<QLabel*>(widget);
      if (!label || label->textFormat() == Qt::RichText) Fail(step + " (not a plain-text label)");
      // The label's text area, as it paints its text: the contents less the margin and the indent.
      QRect area = label->contentsRect();
      area.adjust(label->margin(), label->margin(), -label->margin(), -label->margin());
      const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
      int indent = label->indent();
      if (indent < 0 && label->frameWidth()) indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - label->margin();
      if (indent > 0) {
        if (align & Qt::AlignLeft) area.setLeft(area.left() + indent);
        if (align & Qt::AlignRight) area.setRight(area.right() - indent);
        if (align & Qt::AlignTop) area.setTop(area.top() + indent);
        if (align & Qt::AlignBottom) area.setBottom(area.bottom() - indent);
      }
      const int flags = int(align) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
      const QRect ink = label->fontMetrics().boundingRect(area, flags, label->text());
      const QPoint origin = label->mapTo(label->window(), ink.topLeft());
      Write(QString("%1 ink=%2,%3 %4x%5 tooltip=%6")
                .arg(name)
                .arg(origin.x())
                .arg(origin.y())
                .arg(ink.width())
                .arg(ink.height())
                .arg(label->toolTip()));
      return true;
    }
    if (command == "type") {
      auto* field = qobject_cast<QLineEdit*>(widget);
      if (!field) Fail(step + " (not a line field)");
      if (!field->isEnabled()) return false;
      field->setText(rest);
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

  // Clicked once the current step is over: what the click starts (a modal run) must not hold it. A
  // button is clicked as the mouse does; another widget gets the mouse in its middle.
  void Click(QWidget* widget) {
    QPointer<QWidget> target = widget;
    QTimer::singleShot(0, this, [target] {
      if (!target) return;
      if (auto* button = qobject_cast<QAbstractButton*>(target.data()))
        button->click();
      else
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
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
