/*
 * Builds a widget tree from a Designer file and ties it to its owner. LoadInterfaceFile opens the
 * file, lets Loader create the widgets (registered classes first, then Qt's own), binds the
 * outlets by object name and finally connects the actions. A file that cannot be opened or parsed
 * ends the load with an error, whereas an outlet that does not fit is just listed in the result.
 */
#include "platform/ui/interface_file.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUiLoader>

#include "core/common/no_destructor.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

namespace Platform::UI {

namespace {

std::map<QString, WidgetFactory>& WidgetClasses() {
  static Common::NoDestructor<std::map<QString, WidgetFactory>> classes;  // main thread
  return *classes;
}

class Loader : public QUiLoader {
 public:
  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
    auto found = WidgetClasses().find(className);
    if (found == WidgetClasses().end()) return QUiLoader::createWidget(className, parent, name);
    QWidget* widget = found->second(parent);
    // Outlets are found by object name, and a factory is not given the name, so it has to be set
    // here.
    if (widget) widget->setObjectName(name);
    return widget;
  }
};

// The handler of an action name: the owner's, else the application's standard action.
std::function<void(QObject*)> Handler(const Actions& actions, const std::string& name) {
  auto found = actions.find(name);
  // Returned as a copy, so the connections do not depend on the caller's map after loading; the
  // fallback below copies the name for the same reason.
  if (found != actions.end()) return found->second;
  return [name](QObject* sender) { (void)PerformStandardAction(name.c_str(), sender); };
}

void ConnectActions(QWidget* root, const Actions& actions) {
  QList<QObject*> objects = root->findChildren<QObject*>();
  // findChildren leaves out the object it is called on, so the root is added by hand.
  objects.prepend(root);
  for (QObject* object : objects) {
    const QVariant action = object->property("action");
    if (!action.isValid() || action.toString().isEmpty()) continue;
    std::function<void(QObject*)> handler = Handler(actions, action.toString().toStdString());
    if (auto* button = qobject_cast<QAbstractButton*>(object)) {
      // With the button as context object, the connection ends with it, so the captured pointer is
      // not used after its deletion.
      QObject::connect(button, &QAbstractButton::clicked, button, [button, handler] { handler(button); });
    } else if (auto* item = qobject_cast<QAction*>(object)) {
      QObject::connect(item, &QAction::triggered, item, [item, handler] { handler(item); });
    }
  }
}

}  // namespace

void RegisterWidgetClass(const QString& className, WidgetFactory factory) {
  WidgetClasses()[className] = std::move(factory);
}

LoadedInterface LoadInterfaceFile(const std::string& path, const std::vector<Outlet>& outlets, const Actions& actions) {
  LoadedInterface result;
  // Runs once, on the first load, and replaces classes registered earlier under the same names.
  static const bool registered = (RegisterControlClasses(), true);
  (void)registered;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    result.error = "cannot open " + path + ": " + file.errorString().toStdString();
    return result;
  }
  Loader loader;
  loader.setWorkingDirectory(QFileInfo(file).absoluteDir());
  result.root.reset(loader.load(&file));
  if (!result.root) {
    result.error = "cannot read " + path + ": " + loader.errorString().toStdString();
    return result;
  }
  for (const Outlet& outlet : outlets) {
    const QString name = QString::fromUtf8(outlet.Name());
    // findChild searches below the root, so the root's own name is compared first.
    QObject* object = result.root->objectName() == name ? result.root.get() : result.root->findChild<QObject*>(name);
    if (!object) {
      result.missingOutlets.push_back(outlet.Name());
    } else if (!outlet.Bind(object)) {
      result.wrongOutlets.push_back(std::string(outlet.Name()) + ": " + object->metaObject()->className());
    }
  }
  ConnectActions(result.root.get(), actions);
  return result;
}

}  // namespace Platform::UI
