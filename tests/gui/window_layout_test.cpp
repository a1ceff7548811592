// Both windows held against their layout tables: each control's place, size, caption, hint
// and font; the toolbar's order, pictures only and no keyboard focus; the tab order and the
// first focus; the log brought to its last line after the user scrolled away from it.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client/client_window.h"
#include "common/ui/control_names.h"
#include "server/server_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_probe.h"

namespace {

namespace client_names = control_name::client;
namespace server_names = control_name::server;

// One row of a window's layout table. A label has a place and a caption; an edit a place,
// a size and its initial text; a toolbar button its hint and caption.
struct Control {
  // The object name that Find() looks the control up by. It also labels the row in failure traces.
  const char* name;
  QRect geometry;  // an empty size: the control sizes itself to its caption
  QString text;
};

// A toolbar button is looked up as a QAction, and the widget that the toolbar made for that action
// is then expected to carry the same object name.
struct ToolButton {
  const char* name;
  // The tooltip may go on after this text, but the button's accessible name must equal it exactly.
  QString hint;     // the hint starts with this text
  QString caption;  // not shown: the toolbar shows pictures only
  bool checkable;
};

// What one window should look like. Every test takes a pointer to one of the two constants below
// and reads its expectations from there.
struct Layout {
  const char* title;
  // Frame included, as it is compared with frameGeometry().
  QSize outerSize;
  // The log fills the bottom of the window and the gauge lies directly on top of it, so these two
  // heights fix both places.
  int gaugeHeight;
  int logHeight;
  std::vector<Control> controls;
  std::vector<ToolButton> buttons;
  std::vector<const char*> separators;
  // Buttons and separators together, from left to right. The whole list is compared, so an action
  // added to the toolbar must be entered here too.
  std::vector<const char*> toolbarOrder;
  // The first entry has the focus when the window opens, and each later one is reached by one more
  // Tab. What comes after the last entry is not tested.
  std::vector<const char*> tabOrder;
};

// The tests recognise the Client by this object's address, so a copy of it passed as parameter
// would be taken for the Server. The initial captions belong together: "Test line" has 9
// characters, and the bytes to send are two more, 11.
const Layout ClientLayout{
    "Client",
    QSize(563, 399),
    49,
    201,
    {
        {client_names::HostLabel, QRect(8, 40, 0, 0), "Host"},
        {client_names::HostBox, QRect(32, 32, 121, 21), "localhost"},
        {client_names::PortLabel, QRect(8, 64, 0, 0), "Port"},
        {client_names::PortBox, QRect(32, 56, 121, 21), "4443"},
        {client_names::LineLabel, QRect(8, 88, 0, 0), "Line"},
        {client_names::LineBox, QRect(32, 80, 121, 21), "Test line"},
        {client_names::LengthLabel, QRect(176, 88, 0, 0), "Length"},
        {client_names::LengthCaption, QRect(224, 88, 0, 0), "9"},
        {client_names::BytesLabel, QRect(288, 88, 0, 0), "Bytes to send"},
        {client_names::BytesCaption, QRect(368, 88, 0, 0), "11"},
    },
    {
        {client_names::ConnectButton, "Подключиться к серверу", "btnConnect", true},
        {client_names::SendLineButton, "Отправить строку", "ButtonSendLine", false},
        {client_names::SendFileButton, "Отправить файл", "ButtonSend", false},
        // The lock, after the three that have always been there.
        {client_names::LockButton, "Encrypt the connection", "Encrypt", true},
    },
    {client_names::ConnectSeparator, client_names::SendLineSeparator, client_names::LockSeparator},
    {client_names::ConnectButton, client_names::ConnectSeparator, client_names::SendLineButton,
     client_names::SendLineSeparator, client_names::SendFileButton, client_names::LockSeparator,
     client_names::LockButton},
    {control_name::Log, client_names::HostBox, client_names::PortBox},
};

const Layout ServerLayout{
    "Server",
    QSize(475, 382),
    56,
    225,
    {
        {server_names::PortLabel, QRect(8, 40, 0, 0), "Port"},
        {server_names::PortBox, QRect(40, 40, 121, 21), "4443"},
    },
    {{server_names::StartStopButton, "Старт/стоп сервера", "ButtonStartStop", true},
     {server_names::TrustedOnlyButton, "Trusted senders only", "ButtonTrustedOnly", true}},
    {},
    {server_names::StartStopButton, server_names::TrustedOnlyButton},
    {control_name::Log, server_names::PortBox},
};

// GoogleTest finds this overload through the namespace of Layout and prints the title as the
// test's parameter. Without it a failure would show only a pointer value.
void PrintTo(const Layout* layout, std::ostream* out) { *out << layout->title; }

// Runs each test once for each layout, on a window made afresh for that test.
class WindowLayoutTest : public ::testing::TestWithParam<const Layout*> {
protected:
  // Geometry and focus mean little before the window is on screen, so this waits for it. A failed
  // assertion here keeps the test body from running.
  void SetUp() override {
    if (GetParam() == &ClientLayout) window_ = std::make_unique<ClientWindow>();
    else window_ = std::make_unique<ServerWindow>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  // Searches the window's whole object tree by type and name. A miss is recorded as a failure but
  // doesn't end the test, so loops over table rows can skip the row and still check the others.
  template <class T>
  T* Find(const char* name) const {
    T* found = window_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Members are destroyed in reverse order: first the window, then workingDir_, and this directory
  // last. Keep window_ declared after both, so that it is also created after them.
  TempDir dir_;
  // The Server makes downloads/ in its working directory when it is shown.
  ScopedWorkingDir workingDir_{dir_.Path()};
  std::unique_ptr<QWidget> window_;
};

// family() gives the font that was asked for, not a substitute the system may draw with, so Tahoma
// needn't be installed. pixelSize() is -1 for a font set in points, which fails as well.
void ExpectWindowFont(const QWidget& widget) {
  SCOPED_TRACE(widget.objectName().toStdString());
  EXPECT_EQ(widget.font().family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(widget.font().pixelSize(), 11);
}

TEST_P(WindowLayoutTest, WindowHasItsCaptionSizeAndEdgeControls) {
  const Layout& layout = *GetParam();
  EXPECT_EQ(window_->windowTitle(), QString::fromLatin1(layout.title));
  EXPECT_EQ(window_->frameGeometry().size(), layout.outerSize);
  ExpectWindowFont(*window_);
  // Child geometry is relative to the area inside the frame, so the edge controls are measured
  // against width() and height(), not against the outer size.
  const int w = window_->width();
  const int h = window_->height();
  EXPECT_EQ(Find<QToolBar>(control_name::ToolBar)->geometry(), QRect(0, 0, w, 29));
  // For the Client the gauge runs from h - 250 to h - 201, exactly where the log begins.
  EXPECT_EQ(Find<QWidget>(control_name::Gauge)->geometry(),
            QRect(0, h - layout.logHeight - layout.gaugeHeight, w, layout.gaugeHeight));
  EXPECT_EQ(Find<QWidget>(control_name::Log)->geometry(),
            QRect(0, h - layout.logHeight, w, layout.logHeight));
}

// Smaller than designed, the log would be drawn over the boxes and the toolbar and gauge
// lost; larger, the edge controls follow the window's width and bottom.
TEST_P(WindowLayoutTest, WindowGrowsButNeverShrinksBelowItsDesignedSize) {
  struct Case {
    const char* name;
    QSize asked;
    QSize outer;  // what the window then is, frame included
  };
  const QSize designed = GetParam()->outerSize;
  // The cases run in order on the same window, each starting from the size the last one left. For
  // the Client, "narrower only" asks for 562 by 449 and must get 563 by 449: the width is held
  // while the height still grows.
  const Case cases[] = {
      {"300 by 200", QSize(300, 200), designed},
      {"narrower only", QSize(designed.width() - 1, designed.height() + 50),
       QSize(designed.width(), designed.height() + 50)},
      {"larger", designed + QSize(100, 80), designed + QSize(100, 80)},
      {"back to the designed size", designed, designed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // resize() sets the size without the frame, while the result is read with it, so asked and
    // outer can be equal only where the frame adds nothing.
    window_->resize(c.asked);
    // Lets pending resize and layout events run before anything is measured.
    QApplication::processEvents();
    EXPECT_EQ(window_->frameGeometry().size(), c.outer);
    const int logHeight = GetParam()->logHeight;
    EXPECT_EQ(Find<QWidget>(control_name::Log)->geometry(),
              QRect(0, window_->height() - logHeight, window_->width(), logHeight));
  }
}

TEST_P(WindowLayoutTest, EachControlHasItsPlaceSizeCaptionAndFont) {
  for (const Control& control : GetParam()->controls) {
    SCOPED_TRACE(control.name);
    auto* widget = Find<QWidget>(control.name);
    if (widget == nullptr) continue;
    EXPECT_EQ(widget->pos(), control.geometry.topLeft());
    // Labels have a size of 0 by 0 in the table, which counts as empty, so only their position is
    // checked.
    if (!control.geometry.size().isEmpty()) {
      EXPECT_EQ(widget->size(), control.geometry.size());
    }
    // The cast gives null for any other type, so each row's text is held against a label or an
    // edit, whichever the control is.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->text(), control.text);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      EXPECT_EQ(edit->text(), control.text);
    }
    ExpectWindowFont(*widget);
  }
}

TEST_P(WindowLayoutTest, ToolbarShowsPicturesOnlyInOrderAndTakesNoFocus) {
  const Layout& layout = *GetParam();
  auto* toolBar = Find<QToolBar>(control_name::ToolBar);
  ASSERT_NE(toolBar, nullptr);
  EXPECT_EQ(toolBar->toolButtonStyle(), Qt::ToolButtonIconOnly);
  EXPECT_EQ(toolBar->iconSize(), QSize(16, 16));
  EXPECT_EQ(toolBar->focusPolicy(), Qt::NoFocus);
  std::vector<std::string> order;
  // Separators are actions too and appear in this list under their own object names.
  for (const QAction* action : toolBar->actions())
    order.push_back(action->objectName().toStdString());
  EXPECT_EQ(order,
            std::vector<std::string>(layout.toolbarOrder.begin(), layout.toolbarOrder.end()));

  for (const ToolButton& button : layout.buttons) {
    SCOPED_TRACE(button.name);
    auto* action = Find<QAction>(button.name);
    if (action == nullptr) continue;
    EXPECT_TRUE(action->toolTip().startsWith(button.hint)) << action->toolTip().toStdString();
    EXPECT_EQ(action->text(), button.caption);
    EXPECT_FALSE(action->icon().isNull());
    EXPECT_EQ(action->isCheckable(), button.checkable);
    // The toolbar creates this widget itself, so it can be reached only through the action.
    QWidget* widget = toolBar->widgetForAction(action);
    ASSERT_NE(widget, nullptr);
    // With no focus policy, a click on a button leaves the keyboard focus where it was.
    EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(widget->objectName(), QString::fromLatin1(button.name));
  }
  for (const char* name : layout.separators) {
    SCOPED_TRACE(name);
    auto* separator = Find<QAction>(name);
    if (separator == nullptr) continue;
    EXPECT_TRUE(separator->isSeparator());
    QWidget* widget = toolBar->widgetForAction(separator);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->width(), 8);
  }
}

TEST_P(WindowLayoutTest, FocusStartsAtTheLogAndTabFollowsTheTabOrder) {
  const Layout& layout = *GetParam();
  window_->activateWindow();
  // focusWidget() is null while no window of the application is active, so activation has to be
  // complete before the focus is read.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  std::vector<std::string> visited{QApplication::focusWidget()->objectName().toStdString()};
  for (std::size_t i = 1; i < layout.tabOrder.size(); ++i) {
    // The key goes to whatever has the focus now. A plain text edit normally takes Tab as text, so
    // the first step also fails if the log keeps the key to itself.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  EXPECT_EQ(visited, std::vector<std::string>(layout.tabOrder.begin(), layout.tabOrder.end()));
}

TEST_P(WindowLayoutTest, LogShowsItsLastLineAfterTheUserScrolledUp) {
  auto* log = Find<QPlainTextEdit>(control_name::Log);
  ASSERT_NE(log, nullptr);
  // Display() isn't part of QWidget, so the window is cast back to the class that SetUp() chose by
  // the same comparison.
  const auto display = [this](const std::string& text) {
    if (GetParam() == &ClientLayout) static_cast<ClientWindow*>(window_.get())->Display(text);
    else static_cast<ServerWindow*>(window_.get())->Display(text);
  };
  for (int i = 0; i < 200; ++i) display("line " + std::to_string(i));
  // At least 200, not exactly, which leaves room for lines the window writes on its own.
  ASSERT_TRUE(WaitUntil([&] { return LogOf(*window_).size() >= 200; }));
  QScrollBar* bar = log->verticalScrollBar();
  // Without a scroll range, value and maximum would both be 0 and the last check would pass
  // without proving anything.
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(0);
  display("the newest line");
  ASSERT_TRUE(WaitUntil([&] { return LogOf(*window_).back() == "the newest line"; }));
  // The maximum is read again here, because the added line may have extended the range.
  EXPECT_EQ(bar->value(), bar->maximum());
}

// A screen reader names each control by its caption, a box by the label beside it, and a
// toolbar button by its hint.
TEST_P(WindowLayoutTest, EveryControlHasAnAccessibleName) {
  const Layout& layout = *GetParam();
  // A widget without an accessible interface yields an empty name, which the checks below report
  // as a failure instead of crashing.
  const auto nameOf = [](QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
  };
  for (const Control& control : layout.controls) {
    SCOPED_TRACE(control.name);
    auto* widget = Find<QWidget>(control.name);
    if (widget == nullptr) continue;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(nameOf(widget), label->text()) << "a label reads out what it shows now";
    } else {
      EXPECT_FALSE(nameOf(widget).isEmpty());
    }
  }
  auto* toolBar = Find<QToolBar>(control_name::ToolBar);
  for (const ToolButton& button : layout.buttons) {
    SCOPED_TRACE(button.name);
    // Compared in full, unlike the tooltip, where only the beginning has to match.
    EXPECT_EQ(nameOf(toolBar->widgetForAction(Find<QAction>(button.name))), button.hint);
  }
  EXPECT_FALSE(nameOf(Find<QWidget>(control_name::Log)).isEmpty());
  EXPECT_FALSE(nameOf(Find<QWidget>(control_name::Gauge)).isEmpty());
}

// Spelt out here, not taken from control_names.h: the benchmark, the package's test driver
// and users' tools (screen readers, style sheets) find the controls by these very names.
TEST_P(WindowLayoutTest, ControlsKeepTheObjectNamesTheyAreFoundBy) {
  const std::vector<const char*> client{
      "ToolBar1", "Gauge1",         "Memo1",  "ButtonConnect", "Button1", "ButtonSendLine",
      "Button2",  "ButtonSendFile", "lbl1",   "EditHost",      "lbl2",    "EditPort",
      "lbl3",     "EditLine",       "Label4", "LabelLength",   "Label1",  "LabelBytes"};
  const std::vector<const char*> server{"ToolBar1",        "Gauge1", "Memo1",
                                        "ButtonStartStop", "lbl1",   "EditPort"};
  EXPECT_EQ(window_->objectName(), QStringLiteral("Form1"));
  // Looked up as plain QObjects, because the lists mix widgets with toolbar actions.
  for (const char* name : GetParam() == &ClientLayout ? client : server) {
    SCOPED_TRACE(name);
    EXPECT_NE(window_->findChild<QObject*>(QString::fromLatin1(name)), nullptr);
  }
}

// The title becomes the end of the test's name, as in
// BothWindows/WindowLayoutTest.LogShowsItsLastLineAfterTheUserScrolledUp/Client. GoogleTest
// requires such names to be unique and free of spaces, which a further layout's title would have
// to respect; SetUp() would need a branch for it as well.
INSTANTIATE_TEST_SUITE_P(BothWindows, WindowLayoutTest,
                         ::testing::Values(&ClientLayout, &ServerLayout),
                         [](const auto& info) { return std::string(info.param->title); });

}  // namespace
