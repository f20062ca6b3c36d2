#ifndef PLATFORM_UI_INTERFACE_FILE_H
#define PLATFORM_UI_INTERFACE_FILE_H

// Interface files: windows, views, menus and controls made from a file, their outlets connected to
// an owner's members by name and their actions to the owner's handlers by name.
//
// Linux: Qt Designer files (".ui"), read at run time. An outlet is the object whose objectName is
// the outlet's name. A control's action is its string property "action" (a dynamic property,
// `stdset="0"`), the name of the handler a click (button, check box, menu item) runs; names the
// owner does not handle go to the application's standard actions (PerformStandardAction). Besides
// Qt's widgets a file may use the classes registered here (View, ImageView, Spinner and the
// program's own). Main thread, with an application.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Platform::UI {

// One outlet: a name and the member it is connected to.
class Outlet {
 public:
  // The member becomes the object of that name when it is of class T (or a subclass).
  template <class T>
  Outlet(const char* name, QPointer<T>& member)
      : name_(name), bind_([&member](QObject* object) {
          T* typed = dynamic_cast<T*>(object);
          if (typed) member = typed;
          return typed != nullptr;
        }) {}

  const char* Name() const { return name_; }
  // False when the object is not of the member's class (the member stays as it was).
  bool Bind(QObject* object) const { return bind_(object); }

 private:
  const char* name_;
  std::function<bool(QObject*)> bind_;
};

// Action handlers by name; each gets the control that sent the action.
using Actions = std::map<std::string, std::function<void(QObject* sender)>>;

// Makes a widget of a class that interface files name.
using WidgetFactory = std::function<QWidget*(QWidget* parent)>;
// Registers (or replaces) a class for interface files.
void RegisterWidgetClass(const QString& className, WidgetFactory factory);

struct LoadedInterface {
  std::unique_ptr<QWidget> root;  // null when the file could not be read
  std::string error;              // why not, when root is null
  // Outlets the file has no object for, and objects of the wrong class (named "name: class").
  std::vector<std::string> missingOutlets;
  std::vector<std::string> wrongOutlets;
};

// Reads the interface file at `path`, connects the outlets it has objects for (the others are left
// as they are) and the actions. The caller owns the root widget, which is a hidden window.
LoadedInterface LoadInterfaceFile(const std::string& path, const std::vector<Outlet>& outlets, const Actions& actions);

}  // namespace Platform::UI

#endif
