// Interface files: outlets by name and class, actions by name, the layer's own classes, and files
// that cannot be read.

#include "platform/ui/interface_file.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include "platform/ui/controls.h"
#include "tests/support/test_support.h"
#include "tests/support/ui_test_support.h"

namespace {

// The stdset="0" properties are dynamic ones that no Qt class declares, so "action" is plain data
// on the buttons and the QAction until the loader connects it. The trailing colon belongs to the
// name and must match the key in the test's Actions.
const char* const Window = R"(<?xml version="1.0" encoding="UTF-8"?>
<ui version="4.0">
 <class>root</class>
 <widget class="QWidget" name="root">
  <property name="geometry"><rect><x>0</x><y>0</y><width>300</width><height>200</height></rect></property>
  <widget class="View" name="page">
   <property name="geometry"><rect><x>0</x><y>0</y><width>300</width><height>200</height></rect></property>
   <widget class="QLabel" name="title"><property name="text"><string>Title</string></property></widget>
   <widget class="ImageView" name="picture"/>
   <widget class="Spinner" name="spinner"/>
   <widget class="Marker" name="marker"/>
   <widget class="QPushButton" name="go">
    <property name="text"><string>Go</string></property>
    <property name="action" stdset="0"><string>go:</string></property>
   </widget>
   <widget class="QPushButton" name="unhandled">
    <property name="action" stdset="0"><string>nobodyHandles:</string></property>
   </widget>
  </widget>
  <action name="menuItem">
   <property name="text"><string>Item</string></property>
   <property name="action" stdset="0"><string>item:</string></property>
  </action>
 </widget>
</ui>
)";

// Has no Q_OBJECT, so its meta-object still calls it "QLabel". Filling a Marker outlet therefore
// cannot rest on the meta-object's class name.
class Marker : public QLabel {
 public:
  explicit Marker(QWidget* parent) : QLabel(parent) {}
};

class InterfaceFiles : public testing::Test {
 protected:
  void SetUp() override {
    TestSupport::UiApplication();
    // Runs before each test, so the same class name may be registered several times in one
    // process. It has to come before any load, because the file uses Marker as a widget class.
    Platform::UI::RegisterWidgetClass(QStringLiteral("Marker"), [](QWidget* parent) { return new Marker(parent); });
    TestSupport::WriteFile(dir_ / "window.ui", Window);
  }
  TestSupport::TempDir dir_;
};

// The list names "title" twice, once with a fitting pointer and once with a QPushButton pointer,
// so one object must satisfy the first entry and be refused by the second without disturbing it.
TEST_F(InterfaceFiles, OutletsAreConnectedByNameAndClass) {
  QPointer<QWidget> root;
  QPointer<Platform::UI::View> page;
  QPointer<QLabel> title;
  QPointer<Platform::UI::ImageView> picture;
  QPointer<Platform::UI::Spinner> spinner;
  QPointer<Marker> marker;
  QPointer<QAction> menuItem;
  QPointer<QPushButton> wrong;   // "title" is a label
  QPointer<QLabel> absent;
  // Lives on the stack and is declared before the pointer to it, so it outlives the load and the
  // checks.
  QLabel keep;
  QPointer<QLabel> kept = &keep;  // no object of that name: stays as it was
  const Platform::UI::LoadedInterface loaded = Platform::UI::LoadInterfaceFile(
      dir_ / "window.ui",
      {{"root", root}, {"page", page}, {"title", title}, {"picture", picture}, {"spinner", spinner}, {"marker", marker},
       {"menuItem", menuItem}, {"title", wrong}, {"absent", absent}, {"elsewhere", kept}},
      {});
  ASSERT_TRUE(loaded.root) << loaded.error;
  EXPECT_EQ(root, loaded.root.get());
  // An assertion, not an expectation, since title is dereferenced right below.
  ASSERT_TRUE(page && title && picture && spinner && marker && menuItem);
  EXPECT_EQ(title->text(), QStringLiteral("Title"));
  EXPECT_EQ(title->parentWidget(), page.data());
  EXPECT_EQ(wrong, nullptr);
  EXPECT_EQ(absent, nullptr);
  EXPECT_EQ(kept, &keep);
  // The names come in the order of the outlet list. The refused "title" is not among them, because
  // an object of that name exists.
  EXPECT_EQ(loaded.missingOutlets, (std::vector<std::string>{"absent", "elsewhere"}));
  // The text gives the class of the object found, QLabel, and not the QPushButton that the outlet
  // wanted.
  EXPECT_EQ(loaded.wrongOutlets, (std::vector<std::string>{"title: QLabel"}));
}

TEST_F(InterfaceFiles, ActionsRunTheHandlerTheyNameWithTheirSender) {
  std::vector<QObject*> senders;
  std::vector<std::string> names;
  // The handlers capture the two vectors by reference, so the vectors are declared first and
  // outlive the loaded interface.
  Platform::UI::Actions actions = {
      {"go:", [&](QObject* sender) { senders.push_back(sender), names.push_back("go"); }},
      {"item:", [&](QObject* sender) { senders.push_back(sender), names.push_back("item"); }},
  };
  QPointer<QPushButton> go, unhandled;
  QPointer<QAction> item;
  const Platform::UI::LoadedInterface loaded = Platform::UI::LoadInterfaceFile(
      dir_ / "window.ui", {{"go", go}, {"unhandled", unhandled}, {"menuItem", item}}, actions);
  ASSERT_TRUE(loaded.root) << loaded.error;
  // No event loop runs between these calls and the checks, so a handler has to run inside click()
  // or trigger() itself.
  go->click();
  item->trigger();
  unhandled->click();  // no handler and no standard action: nothing
  go->click();
  EXPECT_EQ(names, (std::vector<std::string>{"go", "item", "go"}));
  // The sender is the very object that was used: the button for "go:", the QAction for "item:".
  // Four activations leave three entries, as the unhandled one adds none.
  EXPECT_EQ(senders, (std::vector<QObject*>{go.data(), item.data(), go.data()}));
}

TEST_F(InterfaceFiles, UnreadableFilesGiveAReason) {
  TestSupport::WriteFile(dir_ / "broken.ui", "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"x\">");
  TestSupport::WriteFile(dir_ / "empty.ui", "");
  for (const std::string name : {"missing.ui", "broken.ui", "empty.ui"}) {
    const Platform::UI::LoadedInterface loaded = Platform::UI::LoadInterfaceFile(dir_ / name, {}, {});
    EXPECT_FALSE(loaded.root) << name;
    // The reason must contain the full path, so that a reader of the message can tell which file
    // failed.
    EXPECT_NE(loaded.error.find(dir_ / name), std::string::npos) << loaded.error;
  }
}

}  // namespace
