// The Client window driven through its own controls, against a loopback listener that
// records every byte it receives.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "client/client_window.h"
#include "common/core/ipv4_address.h"
#include "common/core/text.h"
#include "common/ui/control_names.h"
#include "common/ui/gauge_widget.h"
#include "tests/support/error_box_recorder.h"
#include "tests/support/hang_guard.h"
#include "tests/support/log_marks.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/name_databases.h"
#include "tests/support/special_files.h"
#include "tests/support/stalled_peers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_probe.h"

namespace {

namespace names = control_name::client;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Logged when a send is asked for while a transfer holds the connection. The running transfer is
// not disturbed, so this line lands between its header lines and its end lines.
const std::string Refused = "# A file is being sent; wait until it ends";
// Follows the "Disconnected from" line when a disconnect cut a transfer short. The two are logged
// at different moments: the disconnect at once, this one when the transfer itself has stopped.
const std::string Cancelled = "# Transfer cancelled: disconnected";

// What the user sees of the connection in the controls.
struct WindowState {
  bool hostEnabled = false;
  bool portEnabled = false;
  bool connectPressed = false;
  bool sendLineEnabled = false;
  bool sendFileEnabled = false;
  bool lineEnabled = false;
  // One comparison covers all six fields, so a check of State() also notices a control that
  // changed without being the subject of the test. The stream operator below lets a failed check
  // print both states in words.
  bool operator==(const WindowState&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const WindowState& s) {
    return out << "{host " << s.hostEnabled << ", port " << s.portEnabled << ", connect pressed "
               << s.connectPressed << ", send line " << s.sendLineEnabled << ", send file "
               << s.sendFileEnabled << ", line box " << s.lineEnabled << "}";
  }
};
// The values follow the field order: host, port, connect pressed, send line, send file, line box.
// Disconnected, only the two address boxes can be used; connected, the reverse holds and the
// button stays pressed.
constexpr WindowState DisconnectedState{true, true, false, false, false, false};
constexpr WindowState ConnectedState{false, false, true, true, true, true};

// The log lines of a complete transfer of the file at path.
Lines FileBlock(const std::string& path, const std::string& name, std::size_t size) {
  // The first line is logged before the file is looked at, so it also appears alone for a path
  // that cannot be sent. The header lines carry the announced size, and the end lines follow only
  // if every announced byte went out.
  return Join(
      {{"Отправка файла " + Quoted(path)}, SentFileHeaderLog(name, size), SentFileEndLog(name)});
}

// The lines up to and including "| Sending..." of the transfer of a file.
Lines FileHeaderBlock(const std::string& path, const std::string& name, std::size_t size) {
  // The part of FileBlock that a transfer cut short still logs. Tests join it with the lines that
  // tell how the transfer ended.
  return Join({{"Отправка файла " + Quoted(path)}, SentFileHeaderLog(name, size)});
}

// Denies the process the reading of a file while alive; a root test process also gives up
// its identity for the time, or it could read any file.
class NoReadAccess {
public:
  // Both permission changes come before the identity is given up, because the new user would not
  // own the file and could not change its mode.
  explicit NoReadAccess(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    fs::permissions(file, fs::perms::none);
    // The folder must stay searchable by others. Without the execute bits the open would already
    // fail at the folder, for a reason other than the file's own mode.
    fs::permissions(file.parent_path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Of every thread: the file is opened on the window's sender thread.
    if (::geteuid() == 0) {
      EXPECT_EQ(::seteuid(65534), 0);
      asRoot_ = true;
    }
  }
  ~NoReadAccess() {
    // Only the effective user was changed, so the process may still return to user 0. The file's
    // mode is left as it is; removing the file needs rights on its folder, which the owner kept.
    if (asRoot_) {
      EXPECT_EQ(::seteuid(0), 0);
    }
  }
  // A copy would restore the identity a second time, or earlier than the object that gave it up.
  NoReadAccess(const NoReadAccess&) = delete;
  NoReadAccess& operator=(const NoReadAccess&) = delete;

private:
  bool asRoot_ = false;
};

// Gives each test a listener, a temporary folder, a shown window and a scripted file chooser. A
// test usually picks a file, connects, remembers the log's length, clicks, and then compares the
// new log lines and the bytes the listener read. The members are public because the tables of
// cases hold lambdas that reach them through a ClientWindowTest reference, which protected access
// would not allow.
class ClientWindowTest : public ::testing::Test {
public:
  void SetUp() override {
    // Several tests close the window and go on running event loops afterwards. With Qt's default,
    // closing the last window would ask the application to quit and end those loops early.
    QApplication::setQuitOnLastWindowClosed(false);
    NewWindow();
  }

  void TearDown() override {
    // The window goes first, since the reader in received_ only returns when the client's end is
    // closed. Left to the destructors, received_ would be destroyed before window_ and would wait
    // on a connection that is still open.
    window_.reset();
    if (received_.valid()) received_.wait();
  }

  void NewWindow() {
    // Destroying the old window before building the next keeps two from existing at once. It also
    // ends the old connection, so a reader left from an earlier row can finish before received_ is
    // assigned again.
    window_.reset();
    window_ = std::make_unique<ClientWindow>();
    // Stands in for the file dialog. The window asks for files as usual, but the answer is
    // whatever Choose() or ChooseSeveral() stored, and the count shows whether it asked at all.
    window_->SetFileChooser([this](QWidget*) {
      ++chooserCalls_;
      // Runs after the click but before the window learns the path, so a test can change the file
      // at the last moment before it is opened.
      if (onChoose_) onChoose_();
      return choice_;
    });
    window_->show();
  }

  // A wrong name or type is recorded as a failure with the name in it, and null is returned.
  // ASSERT_NE is no choice here, because it only works in functions that return void.
  template <class Child>
  Child* Find(const char* name) const {
    auto* child = window_->findChild<Child*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QLineEdit* Edit(const char* name) const { return Find<QLineEdit>(name); }
  QAction* Button(const char* name) const { return Find<QAction>(name); }
  std::string Caption(const char* name) const { return Find<QLabel>(name)->text().toStdString(); }
  // As a click does, and then lets the window take what it asked for to its end.
  void Click(const char* name) const {
    Button(name)->trigger();
    Settle();
  }
  // Every step the window posted to its sender thread has ended, and the queued calls that
  // bring their lines and results are in.
  void Settle() const { ::Settle(*window_); }
  // Replaces the whole text from the program, not by key presses, so it also works on a box that
  // is disabled at the time. Most tests rely on this to set the line or the address in either
  // state.
  void Type(const char* box, const std::string& text) const {
    Edit(box)->setText(QString::fromStdString(text));
  }
  // Counts in percent: 100 once a file with content has gone whole, and still 0 after an empty
  // file in a new window.
  std::int64_t GaugeProgress() const { return Find<GaugeWidget>(control_name::Gauge)->Progress(); }

  // The log's lines without their "[time] " stamps.
  Lines Log() const { return LogOf(*window_); }
  // Taking Log().size() before an action and passing it here yields just the lines the action
  // added. The leading colons are needed because the member hides the free function of the same
  // name.
  Lines LogFrom(std::size_t first) const { return ::LogFrom(*window_, first); }

  WindowState State() const {
    // The values fill WindowState by position, so their order must match its fields. Swapping two
    // of them would compile and compare the wrong controls.
    return {Edit(names::HostBox)->isEnabled(),          Edit(names::PortBox)->isEnabled(),
            Button(names::ConnectButton)->isChecked(),  Button(names::SendLineButton)->isEnabled(),
            Button(names::SendFileButton)->isEnabled(), Edit(names::LineBox)->isEnabled()};
  }

  // Returns once the attempt has ended, whether it connected, failed or was taken back. Events run
  // during the wait, so a timer set before this call can act on the window while the connect is
  // pending.
  void ClickConnectTo(const std::string& port) const {
    Type(names::HostBox, "127.0.0.1");
    Type(names::PortBox, port);
    Click(names::ConnectButton);
  }

  // Connects to the listener and accepts; with collect, a reader keeps every byte until the
  // client closes.
  void ConnectAndAccept(bool collect = true) {
    ClickConnectTo(server_.PortText());
    // Accepting after the click is early enough: the system completes the handshake into the
    // listener's queue, and the client does not wait for this call.
    peer_ = server_.Accept();
    ASSERT_TRUE(peer_.Valid());
    if (collect) Collect();
  }

  // Starts the chosen file on a connection whose peer reads nothing yet, and returns once its
  // header is logged: the content waits for room from then on, for a file larger than the
  // buffers of a connection. Collect() lets the peer read.
  void StartHeldTransfer(const std::string& name) {
    ConnectAndAccept(false);
    // Triggered without Click(), whose Settle() would wait for the end of a transfer that cannot
    // end while the peer reads nothing.
    Button(names::SendFileButton)->trigger();
    EXPECT_TRUE(WaitForLogLine(*window_, "| Sending..."));
    // Guards the premise of the tests that use this: if the file had fitted into the connection's
    // buffers it would be finished already, and nothing would be held. The name only labels the
    // failure.
    EXPECT_EQ(GaugeProgress() < 100, true) << name;
  }
  void Collect() {
    // The lambda copies the descriptor number, not its ownership, so peer_ must stay open until
    // the reader is done. Assigning over an unfinished reader would block until that one returned.
    received_ = std::async(std::launch::async, [fd = peer_.Get()] { return ReadAll(fd); });
  }

  // Disconnects by the button; every byte the listener received on the connection.
  std::string DisconnectAndCollect() {
    // The button toggles, so it is clicked only while pressed. After a window was closed or a
    // transfer was cancelled, a click would open a new connection instead of ending one.
    if (window_->findChild<QAction*>(QString::fromLatin1(names::ConnectButton))->isChecked())
      Click(names::ConnectButton);
    // Needs a Collect() before it, and takes the result: the future is no longer valid afterwards,
    // so each reader can be collected once.
    return received_.get();
  }

  std::string Endpoint(const std::string& port) const { return Quoted("127.0.0.1:" + port); }
  std::string Endpoint() const { return Endpoint(server_.PortText()); }

  std::string MakeFile(const std::string& name, const std::string& content) const {
    return dir_.MakeFile(name, content);
  }

  // Starts the file chooser's answer: the next click on ButtonSendFile sends this file.
  void Choose(const std::string& path) {
    // An empty path becomes an empty list, which is how a cancelled dialog answers. The choice
    // stays in place for every later click until it is replaced.
    choice_ = path.empty() ? QStringList() : QStringList{QString::fromStdString(path)};
  }
  // Several files picked at once, in the order the dialog gives them.
  void ChooseSeveral(const std::vector<std::string>& paths) {
    choice_.clear();
    for (const std::string& path : paths) choice_.push_back(QString::fromStdString(path));
  }

  // The order of these members matters when they are destroyed in reverse: received_ goes before
  // peer_, whose descriptor its reader uses.
  LoopbackServer server_;
  TempDir dir_;
  std::unique_ptr<ClientWindow> window_;
  UniqueFd peer_;
  std::future<std::string> received_;
  Lines boxes_;
  // The controls as they were at the moment each error box appeared, one entry for each entry in
  // boxes_.
  std::vector<WindowState> statesAtBox_;
  QStringList choice_;
  std::function<void()> onChoose_;
  int chooserCalls_ = 0;

private:
  // Declared last so that the vectors it writes to exist before it and outlive it. The callback
  // reads the live window, so a box must not appear while window_ is empty.
  ErrorBoxRecorder recorder_{boxes_, [this] { statesAtBox_.push_back(State()); }};
};

// --- The window and its connection -------------------------------------------------------

TEST_F(ClientWindowTest, ShowingTheWindowCountsTheInitialLineAndDisablesSending) {
  // This window is built but never shown, unlike the fixture's. Its captions still hold their
  // first texts, which shows that the counting of the initial line happens on showing.
  ClientWindow hidden;
  EXPECT_EQ(hidden.findChild<QLabel*>(QString::fromLatin1(names::LengthCaption))->text(),
            QStringLiteral("0"));
  EXPECT_EQ(hidden.findChild<QLabel*>(QString::fromLatin1(names::BytesCaption))->text(),
            QStringLiteral("LabelBytes"));

  // The initial line is "Test line": 9 bytes of text, and 2 more in the count of bytes to send,
  // which makes 11.
  EXPECT_EQ(Caption(names::LengthCaption), "9");
  EXPECT_EQ(Caption(names::BytesCaption), "11");
  EXPECT_EQ(State(), DisconnectedState);
  EXPECT_EQ(Log(), Lines());
}

TEST_F(ClientWindowTest, LengthLabelsCountTheBytesOfTheLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string length;
    std::string bytes;
  };
  // The second count is the first plus 2 throughout. Six Cyrillic letters take two bytes each in
  // UTF-8, so 12 and 14; "  hi" with a tab is 2 + 2 + 1 = 5 and 7, because trimming waits for the
  // send.
  const Case cases[] = {
      {"emptied", "", "0", "2"},
      {"ascii", "hi", "2", "4"},
      {"blanks count until sent", "  hi\t", "5", "7"},
      {"two bytes per Cyrillic letter", "строка", "12", "14"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type(names::LineBox, c.text);
    EXPECT_EQ(Caption(names::LengthCaption), c.length);
    EXPECT_EQ(Caption(names::BytesCaption), c.bytes);
  }
}

TEST_F(ClientWindowTest, ConnectButtonConnectsAndDisconnects) {
  ConnectAndAccept();
  EXPECT_EQ(Log(), Lines({"Connected to " + Endpoint()}));
  EXPECT_EQ(State(), ConnectedState);

  Click(names::ConnectButton);
  // The log is kept across connections of one window, so the earlier line is still there and the
  // new one follows it.
  EXPECT_EQ(Log(), Lines({"Connected to " + Endpoint(), "Disconnected from " + Endpoint()}));
  EXPECT_EQ(State(), DisconnectedState);
  EXPECT_EQ(received_.get(), "");  // the listener saw the connection end, and nothing on it

  // The get() above emptied received_, so this second connection can install a reader of its own
  // without waiting for the first.
  ConnectAndAccept();
  EXPECT_EQ(State(), ConnectedState);
  EXPECT_EQ(Log().back(), "Connected to " + Endpoint());
}

TEST_F(ClientWindowTest, HostAndPortAreLoggedAsTyped) {
  struct Case {
    const char* name;
    std::string port;
  };
  char hex[16];
  // A dollar sign marks a hexadecimal port: 4443 would be typed as "$115b". Five digits at the
  // most fit the buffer with room to spare.
  std::snprintf(hex, sizeof hex, "$%x", unsigned(server_.Port()));
  const Case cases[] = {
      {"decimal", server_.PortText()},
      {"leading blanks", "  " + server_.PortText()},
      {"hexadecimal", hex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Log().size();
    ClickConnectTo(c.port);
    // Proves that each spelling reached the same port. The socket stays open until the end of the
    // row; if it closed earlier, the window would log that the server left before the click could
    // disconnect.
    UniqueFd accepted = server_.Accept();
    EXPECT_TRUE(accepted.Valid());
    Click(names::ConnectButton);
    // The endpoint is expected with the text as typed, blanks or dollar sign included, not with
    // the number it stands for.
    EXPECT_EQ(LogFrom(before),
              Lines({"Connected to " + Endpoint(c.port), "Disconnected from " + Endpoint(c.port)}));
  }
}

TEST_F(ClientWindowTest, FailedConnectIsSilentAndTheNextClickTriesAgain) {
  struct Case {
    const char* name;
    bool emptyPort;
  };
  // An empty port fails as quietly as a refused one. That differs from a text such as "abc", which
  // brings up an error box in the next test.
  const Case cases[] = {{"nothing listens", false}, {"empty port text", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    RefusingPort port;
    ClickConnectTo(c.emptyPort ? "" : port.PortText());
    EXPECT_EQ(Log(), Lines());
    EXPECT_EQ(State(), DisconnectedState);

    Type(names::PortBox, port.PortText());
    // The same port number that just refused starts listening, so the second click differs from
    // the first only in what it finds there.
    port.Listen();
    Click(names::ConnectButton);
    EXPECT_EQ(Log(), Lines({"Connected to " + Endpoint(port.PortText())}));
    EXPECT_EQ(State(), ConnectedState);
    EXPECT_TRUE(port.Accept().Valid());
  }
  EXPECT_EQ(boxes_, Lines());
}

TEST_F(ClientWindowTest, PortThatIsNoNumberShowsTheErrorBoxOnceTheControlsAreSet) {
  ClickConnectTo("abc");
  // The text is shown as typed and inside quotes. The single entry also shows that the failed
  // conversion is reported once.
  EXPECT_EQ(boxes_, Lines({"'abc' is not a valid integer value."}));
  // The button toggled itself when clicked; the box comes only after it was set back.
  EXPECT_EQ(statesAtBox_, std::vector<WindowState>({DisconnectedState}));
  EXPECT_EQ(State(), DisconnectedState);
  EXPECT_EQ(Log(), Lines());

  Type(names::PortBox, server_.PortText());
  Click(names::ConnectButton);
  EXPECT_EQ(Log(), Lines({"Connected to " + Endpoint()}));
  EXPECT_EQ(State(), ConnectedState);
  // The successful attempt added no further box; the one counted here is from the rejected port.
  EXPECT_EQ(boxes_.size(), 1u);
}

// Like a refused connect, but only once the time is up; the window repaints and its timers
// run meanwhile.
TEST_F(ClientWindowTest, ConnectThatGetsNoAnswerGivesUpSilentlyWhileTheWindowRuns) {
  window_->SetConnectLimit(300ms);
  FullBacklogListener full;
  bool timerFired = false;
  // Due long before the 300 ms limit, so it can only have fired by the end if the window kept
  // handling events while the connect waited.
  QTimer::singleShot(50, [&] { timerFired = true; });
  const Clock::time_point start = Clock::now();
  ClickConnectTo(full.PortText());
  // The lower bound shows that the attempt lasted its full time and did not fail at once, as a
  // refused connect would.
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_TRUE(timerFired);
  EXPECT_EQ(Log(), Lines());
  EXPECT_EQ(State(), DisconnectedState);
  EXPECT_EQ(boxes_, Lines());

  Type(names::PortBox, server_.PortText());
  Click(names::ConnectButton);
  EXPECT_EQ(Log(), Lines({"Connected to " + Endpoint()}));
  EXPECT_EQ(State(), ConnectedState);
}

// Whatever the user does while a connect gets no answer reaches the window at once. A press
// of the connect button takes the attempt back, silently, and leaves nothing behind that
// could start another attempt; the next click connects as ever.
TEST_F(ClientWindowTest, PressWhileAConnectWaitsTakesTheAttemptBackAtOnce) {
  // Three ways to press the connect button: the mouse on its tool button, its shortcut, and Return
  // in an address box. Each must take the pending attempt back, not queue another.
  struct Case {
    const char* name;
    std::function<void(ClientWindowTest&)> press;
  };
  const Case cases[] = {
      {"click on the connect button",
       [](ClientWindowTest& t) {
         QWidget* button = t.Find<QToolBar>(control_name::ToolBar)
                               ->widgetForAction(t.Button(names::ConnectButton));
         QTest::mouseClick(button, Qt::LeftButton);
       }},
      {"Ctrl+K",
       [](ClientWindowTest& t) {
         QTest::keyClick(t.window_.get(), Qt::Key_K, Qt::ControlModifier);
       }},
      {"Return in the port box",
       [](ClientWindowTest& t) { QTest::keyClick(t.Edit(names::PortBox), Qt::Key_Return); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    // With so long a limit the attempt cannot run out within the one second allowed below, so only
    // the press can have ended it.
    window_->SetConnectLimit(HangLimit);
    FullBacklogListener full;
    Clock::time_point pressedAt = Clock::time_point::max();
    // Set before the connect, because ClickConnectTo does not return until the attempt is over.
    // The press arrives 100 ms into its wait.
    QTimer::singleShot(100, [&] {
      pressedAt = Clock::now();
      c.press(*this);
    });
    ClickConnectTo(full.PortText());
    EXPECT_LT(Clock::now() - pressedAt, 1s);
    EXPECT_EQ(State(), DisconnectedState);
    // Time for a second attempt to show itself, in case the press had left one queued. The state,
    // the log and the boxes must all be unchanged afterwards.
    ProcessEventsFor(200);
    EXPECT_EQ(State(), DisconnectedState);
    EXPECT_EQ(Log(), Lines());
    EXPECT_EQ(boxes_, Lines());
    // An attempt the user took back is not a failure, so there is no note beside the host box and
    // no tooltip either.
    EXPECT_FALSE(Find<QLabel>(names::HostBalloon)->isVisible());
    EXPECT_EQ(Edit(names::HostBox)->toolTip(), QString());

    Type(names::PortBox, server_.PortText());
    Click(names::ConnectButton);
    EXPECT_EQ(Log(), Lines({"Connected to " + Endpoint()}));
    EXPECT_EQ(State(), ConnectedState);
    // Takes this row's connection out of the listener's queue.
    EXPECT_TRUE(server_.Accept().Valid());
  }
}

// A connect that fails logs nothing, but says why beside the host box, where the user typed
// what failed, and for assistive tools; the host box's tooltip keeps it, as text whatever the
// host holds, until a connect succeeds, which also takes the user to the line.
TEST_F(ClientWindowTest, FailedConnectSaysWhyBesideTheHostBoxAndNowhereElse) {
  struct Case {
    const char* name;
    std::string host;
    std::function<std::string()> port;  // keeps what it needs alive until the next row
    std::string why;                    // after "No server at <host>:<port>: "
  };
  // These outlive the port functions that fill them: the port has to go on refusing, or not
  // answering, until the click later in the row has been dealt with.
  std::unique_ptr<RefusingPort> held;
  std::unique_ptr<FullBacklogListener> full;
  // 9 characters and then 400 times 10 more, 4009 in all. No window has room for that on one line,
  // which puts the checks of the note's right and bottom edges to work.
  std::string manyWords = "127.0.0.1";
  for (int i = 0; i < 400; ++i) manyWords += " 127.0.0.1";
  const Case cases[] = {
      {"refused", "127.0.0.1",
       [&] {
         held = std::make_unique<RefusingPort>();
         return held->PortText();
       },
       "connection refused"},
      {"no answer", "localhost",
       [&] {
         full = std::make_unique<FullBacklogListener>();
         return full->PortText();
       },
       "no answer within 300 ms"},
      {"no such address", "127.0.0.256", [] { return std::string("4443"); }, "unknown host"},
      {"markup in the host", "127.0.0.1<b>&amp;", [] { return std::string("4443"); },
       "unknown host"},
      {"a host of many words", manyWords, [] { return std::string("4443"); }, "unknown host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the row that connects by the name localhost can be skipped; the others use an address
    // or a host that must fail.
    if (c.host == "localhost" && SkipRowWithoutLocalhost(c.name)) continue;
    NewWindow();
    window_->SetConnectLimit(300ms);
    // Called once and kept, since each call may build a new listener on another port. A second
    // call would leave the typed port and the expected text out of step.
    const std::string port = c.port();
    Type(names::HostBox, c.host);
    Type(names::PortBox, port);
    Click(names::ConnectButton);
    const QString expected =
        QString::fromStdString("No server at " + c.host + ":" + port + ": " + c.why);
    auto* balloon = Find<QLabel>(names::HostBalloon);
    EXPECT_TRUE(balloon->isVisible());
    EXPECT_EQ(balloon->text(), expected);
    // As plain text, the host with "<b>" and "&amp;" in it is shown letter by letter. Left to
    // guess, a label could take it for markup and drop the tags.
    EXPECT_EQ(balloon->textFormat(), Qt::PlainText);
    EXPECT_GT(balloon->x(), Edit(names::HostBox)->geometry().right());
    EXPECT_LE(balloon->geometry().right(), window_->width());
    EXPECT_LE(balloon->geometry().bottom(), window_->height());
    // Leaves out just the host of 4009 characters. The longest of the rest, the one with markup,
    // has 9 + 3 + 5 = 17, and its note must fit on one row.
    if (c.host.size() < 20) {
      EXPECT_GE(balloon->contentsRect().width(), balloon->fontMetrics().horizontalAdvance(expected))
          << "a note the window has room for is one row";
    }
    QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(balloon);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
    EXPECT_EQ(alert->text(QAccessible::Name), expected);
    EXPECT_FALSE(alert->state().invisible);
    const QString tooltip = Edit(names::HostBox)->toolTip();
    // A tooltip has no setting for its format; Qt judges by the text. So it has to be recognisable
    // markup with the host escaped inside it, and turning it back to plain text must give exactly
    // the expected sentence.
    EXPECT_TRUE(Qt::mightBeRichText(tooltip)) << tooltip.toStdString();
    EXPECT_EQ(QTextDocumentFragment::fromHtml(tooltip).toPlainText(), expected);
    EXPECT_EQ(Edit(names::HostBox)->accessibleDescription(), expected);
    EXPECT_EQ(Log(), Lines());
    EXPECT_EQ(boxes_, Lines());
    EXPECT_EQ(State(), DisconnectedState);

    // A successful connect has to clear every place the reason was put: the note, the tooltip and
    // the description for assistive tools.
    Type(names::HostBox, "127.0.0.1");
    Type(names::PortBox, server_.PortText());
    Click(names::ConnectButton);
    EXPECT_TRUE(server_.Accept().Valid());
    EXPECT_EQ(Log(), Lines({"Connected to " + Endpoint()}));
    EXPECT_FALSE(balloon->isVisible());
    EXPECT_EQ(Edit(names::HostBox)->toolTip(), QString());
    EXPECT_EQ(Edit(names::HostBox)->accessibleDescription(), QString());
  }
}

// The note stays for a few seconds, unless a click puts it away or a new attempt starts.
TEST_F(ClientWindowTest, NoteBesideTheHostBoxGoesOnAClickOrTheNextAttempt) {
  struct Case {
    const char* name;
    std::function<void(ClientWindowTest&)> act;
  };
  const Case cases[] = {
      {"a click on it",
       [](ClientWindowTest& t) {
         QTest::mouseClick(t.Find<QLabel>(names::HostBalloon), Qt::LeftButton);
       }},
      {"the next attempt, while it waits",
       [](ClientWindowTest& t) {
         // The long limit keeps the attempt pending, so the note seen to be gone at 100 ms was
         // removed by the start of the attempt and not by its end.
         t.window_->SetConnectLimit(HangLimit);
         FullBacklogListener full;
         QTimer::singleShot(100, [&t] {
           EXPECT_FALSE(t.Find<QLabel>(names::HostBalloon)->isVisible());
           // Takes the pending attempt back. Without it the call below would go on waiting for a
           // listener that gives no answer.
           t.Click(names::ConnectButton);
         });
         t.ClickConnectTo(full.PortText());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    RefusingPort port;
    ClickConnectTo(port.PortText());
    // The note must outlast this pause by itself; otherwise its absence after the act would prove
    // nothing.
    ProcessEventsFor(300);
    ASSERT_TRUE(Find<QLabel>(names::HostBalloon)->isVisible());
    c.act(*this);
    EXPECT_FALSE(Find<QLabel>(names::HostBalloon)->isVisible());
  }
}

// Once connected, what the user types replaces the line, and Return sends it.
TEST_F(ClientWindowTest, ConnectingTakesTheUserToTheLine) {
  struct Case {
    const char* name;
    std::function<void(ClientWindowTest&)> connect;
  };
  const Case cases[] = {
      {"the connect button", [](ClientWindowTest& t) { t.Click(names::ConnectButton); }},
      {"Return in the port box",
       [](ClientWindowTest& t) {
         // Return is sent to whatever has the focus, so the box must have it first, as it would
         // for a user who just typed the port.
         t.Edit(names::PortBox)->setFocus();
         QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    // Focus belongs to the active window only. Until the window is active, focusWidget() may be
    // null and the keys below would have no target.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    Type(names::HostBox, "127.0.0.1");
    Type(names::PortBox, server_.PortText());
    c.connect(*this);
    Settle();
    // ConnectAndAccept cannot be used here, as it would click the button itself; the row has
    // already connected in its own way, so only accepting and reading are left.
    peer_ = server_.Accept();
    ASSERT_TRUE(peer_.Valid());
    received_ = std::async(std::launch::async, [fd = peer_.Get()] { return ReadAll(fd); });
    EXPECT_EQ(QApplication::focusWidget(), Edit(names::LineBox));
    // The keys go in without clearing the box. Only "typed" reaches the wire, so the initial "Test
    // line" must have been selected and replaced, not added to.
    QTest::keyClicks(QApplication::focusWidget(), "typed");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(DisconnectAndCollect(), LineMessage("typed"));
  }
}

// The program ends when its window closes; a connect still waiting must not hold it.
TEST_F(ClientWindowTest, ClosingWhileAConnectWaitsEndsTheProgramAtOnce) {
  window_->SetConnectLimit(HangLimit);
  FullBacklogListener full;
  Clock::time_point closedAt = Clock::time_point::max();
  // Started from a timer because the call blocks until the attempt ends. It runs inside exec(),
  // and the second timer fires within its wait.
  QTimer::singleShot(0, [&] { ClickConnectTo(full.PortText()); });
  QTimer::singleShot(100, [&] {
    closedAt = Clock::now();
    window_->close();
  });
  // Quitting on the last closed window is what is being tested, so it is switched on just around
  // exec() and off again for the tests that follow.
  QApplication::setQuitOnLastWindowClosed(true);
  QApplication::exec();
  QApplication::setQuitOnLastWindowClosed(false);
  EXPECT_LT(Clock::now() - closedAt, 1s);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(Log(), Lines());
  EXPECT_EQ(boxes_, Lines());
}

TEST_F(ClientWindowTest, ClosingTheWindowDisconnectsOnlyAConnection) {
  struct Case {
    const char* name;
    std::function<void(ClientWindowTest&)> before;
    std::function<Lines(ClientWindowTest&)> log;
  };
  // Only the first row has something to disconnect. In the second, the temporary RefusingPort
  // lives until the whole call has returned, so its port stays reserved during the attempt.
  const Case cases[] = {
      {"connected", [](ClientWindowTest& t) { t.ConnectAndAccept(); },
       [](ClientWindowTest& t) {
         return Lines({"Connected to " + t.Endpoint(), "Disconnected from " + t.Endpoint()});
       }},
      {"after a failed attempt",
       [](ClientWindowTest& t) { t.ClickConnectTo(RefusingPort().PortText()); },
       [](ClientWindowTest&) { return Lines(); }},
      {"after a rejected port", [](ClientWindowTest& t) { t.ClickConnectTo("abc"); },
       [](ClientWindowTest&) { return Lines(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    boxes_.clear();
    c.before(*this);
    // The rejected port has shown its own box by now, so the count is compared with this and not
    // with zero.
    const std::size_t boxesBefore = boxes_.size();
    window_->close();
    EXPECT_EQ(Log(), c.log(*this));
    EXPECT_EQ(boxes_.size(), boxesBefore);
    // True only for the row that connected. An empty result means the close sent nothing, and
    // taking it leaves the future invalid for the rows after.
    if (received_.valid()) {
      EXPECT_EQ(received_.get(), "");
    }
  }
}

TEST_F(ClientWindowTest, BottomControlsFollowTheWindowsSize) {
  EXPECT_EQ(window_->frameGeometry(), QRect(708, 112, 563, 399));
  window_->resize(700, 500);
  // The log keeps its height of 201 at the bottom: 299 + 201 = 500. The gauge keeps 49 right above
  // it: 250 + 49 = 299. Both take the full new width of 700.
  EXPECT_EQ(Find<QWidget>(control_name::Log)->geometry(), QRect(0, 299, 700, 201));
  EXPECT_EQ(Find<QWidget>(control_name::Gauge)->geometry(), QRect(0, 250, 700, 49));
  EXPECT_EQ(Find<QWidget>(control_name::ToolBar)->width(), 700);
}

TEST_F(ClientWindowTest, TabKeyVisitsTheLogAndTheEnabledBoxesOnly) {
  struct Case {
    const char* name;
    bool connected;
    std::vector<QString> order;
  };
  // Each order ends where it began, which shows that Tab goes round. Disabled boxes are left out:
  // the line box while disconnected, the host and port boxes while connected.
  const Case cases[] = {
      {"disconnected",
       false,
       {control_name::Log, names::HostBox, names::PortBox, control_name::Log}},
      {"connected", true, {control_name::Log, names::LineBox, control_name::Log}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    if (c.connected) ConnectAndAccept();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    Find<QWidget>(control_name::Log)->setFocus();
    std::vector<QString> visited{QApplication::focusWidget()->objectName()};
    // Starts at 1 because the log's own name is already in the list; three presses make the round
    // while disconnected, two while connected.
    for (std::size_t i = 1; i < c.order.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      visited.push_back(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(visited, c.order);
  }
}

// --- Line sending ------------------------------------------------------------------------

TEST_F(ClientWindowTest, SendLineSendsTheTrimmedBoxAndLogsTheBlock) {
  struct Case {
    const char* name;
    std::string typed;
    std::string wire;
    Lines log;
    std::string boxAfter;
  };
  // The three arguments are the text as the log quotes it, the bytes sent and the length of the
  // trimmed text. The second is 2 more than the third, such as 11 and 9 for "Test line".
  const auto block = [](const std::string& quoted, const std::string& sent,
                        const std::string& length) {
    return Lines({OpenBlock, "| Send string " + quoted, "| Send bytes: '" + sent + "'",
                  "| Send length: " + length, CloseBlock});
  };
  // Blanks at either end go, those inside stay, and the box shows the trimmed text afterwards. A
  // box of blanks is left as it is, with nothing logged or sent. A line break inside stops the
  // block after its second line, so no closing line is expected there.
  const Case cases[] = {
      {"initial text", "Test line", LineMessage("Test line"), block("'Test line'", "11", "9"),
       "Test line"},
      {"surrounding blanks", "  hi\t", LineMessage("hi"), block("'hi'", "4", "2"), "hi"},
      {"blanks inside stay", " a  b\r\n", LineMessage("a  b"), block("'a  b'", "6", "4"), "a  b"},
      {"quote doubled only in the log", "it's", LineMessage("it's"), block("'it''s'", "6", "4"),
       "it's"},
      {"bytes, not letters", "привет", LineMessage("привет"), block("'привет'", "14", "12"),
       "привет"},
      {"only blanks", "   ", "", {}, "   "},
      {"a line break inside",
       "a\r\nb",
       "",
       {OpenBlock, "| Send string 'a" + Mark("CR") + Mark("LF") + "b'",
        "# The line contains a line break; it cannot be sent"},
       "a\r\nb"},
  };
  for (const Case& c : cases) {
    // Every row has a connection of its own, so its wire text can be compared whole. The window
    // and its log are shared, hence the count taken before the click.
    SCOPED_TRACE(c.name);
    ConnectAndAccept();
    Type(names::LineBox, c.typed);
    const std::size_t before = Log().size();
    Click(names::SendLineButton);
    EXPECT_EQ(LogFrom(before), c.log);
    EXPECT_EQ(Edit(names::LineBox)->text().toStdString(), c.boxAfter);
    EXPECT_EQ(DisconnectAndCollect(), c.wire);
  }
}

TEST_F(ClientWindowTest, SentLineStaysInTheBoxAndCanBeSentAgain) {
  ConnectAndAccept();
  Type(names::LineBox, " again ");
  Click(names::SendLineButton);
  Click(names::SendLineButton);
  // The first send trimmed " again " in the box itself, so the captions count 5 and 7 and the
  // second click sends the same bytes.
  EXPECT_EQ(Caption(names::LengthCaption), "5");
  EXPECT_EQ(Caption(names::BytesCaption), "7");
  EXPECT_EQ(DisconnectAndCollect(), LineMessage("again") + LineMessage("again"));
}

// As after a connect, the line that went is selected: what the user types next replaces it
// instead of running on from its end, whether the send came from the button or from Return.
TEST_F(ClientWindowTest, SentLineIsSelectedSoThatTypingReplacesIt) {
  struct Case {
    const char* name;
    std::function<void()> send;
  };
  const Case cases[] = {
      {"button", [&] { Click(names::SendLineButton); }},
      {"Return", [&] { QTest::keyClick(Edit(names::LineBox), Qt::Key_Return); }},
  };
  ConnectAndAccept();
  QLineEdit* box = Edit(names::LineBox);
  std::string wire;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Type(names::LineBox, "first");
    box->setFocus();
    // Puts the cursor at the end with nothing selected. A selection seen after the send was
    // therefore made by the send; without one, typing would give "firstnext".
    box->end(false);
    c.send();
    Settle();
    EXPECT_EQ(box->selectedText(), QStringLiteral("first"));
    QTest::keyClicks(box, "next");
    EXPECT_EQ(box->text(), QStringLiteral("next"));
    wire += LineMessage("first");
  }
  EXPECT_EQ(DisconnectAndCollect(), wire);
}

TEST_F(ClientWindowTest, PastedLineOfAnyLengthIsSentWhole) {
  std::string text(100000, ' ');
  // A running alphabet instead of one repeated letter, so that a lost or displaced piece changes
  // the text even where the length happens to agree.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  ConnectAndAccept();
  Edit(names::LineBox)->clear();
  // A QLineEdit takes at most 32767 characters unless told otherwise and cuts off the rest, so the
  // full count below also shows that the window lifted that limit.
  Edit(names::LineBox)->insert(QString::fromStdString(text));  // as a paste does
  EXPECT_EQ(Caption(names::LengthCaption), "100000");
  const std::size_t before = Log().size();
  Click(names::SendLineButton);
  const Lines log = LogFrom(before);
  ASSERT_EQ(log.size(), 5u);
  // Skips the opening line and the line that quotes the whole text.
  EXPECT_EQ(Lines(log.begin() + 2, log.end()),
            Lines({"| Send bytes: '100002'", "| Send length: 100000", CloseBlock}));
  const std::string wire = DisconnectAndCollect();
  // 100000 bytes of text and the 2 added to each line make 100002, and the message has 6 more.
  EXPECT_EQ(wire.size(), 6u + 100002u);
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of a hundred thousand
  // letters.
  EXPECT_TRUE(wire == LineMessage(text));
}

// The server never sends: whatever it does to an idle connection ends it, with a word on why
// and then as a click on the connect button would, and the next click connects anew.
TEST_F(ClientWindowTest, ServerThatLeavesOrSpeaksWhileIdleIsDisconnected) {
  struct Case {
    const char* name;
    std::function<void(UniqueFd& peer)> act;
    std::string why;
  };
  const std::string closed = "# The server closed the connection";
  const std::string spoke = "# The server sent data, which it never should; disconnecting";
  // Each row ends in the same state but not with the same reason. Half a shutdown counts as
  // closing although the peer could still read, and bytes followed by a close are reported as a
  // close, not as data.
  const Case cases[] = {
      {"closed", [](UniqueFd& peer) { peer.Reset(); }, closed},
      {"reset", [](UniqueFd& peer) { ResetConnection(peer); }, closed},
      {"shut down for sending", [](UniqueFd& peer) { ::shutdown(peer.Get(), SHUT_WR); }, closed},
      {"sent bytes and stays", [](UniqueFd& peer) { EXPECT_TRUE(WriteAll(peer.Get(), "hello")); },
       spoke},
      {"sent bytes and closed",
       [](UniqueFd& peer) {
         EXPECT_TRUE(WriteAll(peer.Get(), "bye"));
         peer.Reset();
       },
       closed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    // No reader here: the row acts on the peer's socket itself, and may close it, which must not
    // happen under a thread that is reading from it.
    ConnectAndAccept(false);
    c.act(peer_);
    const std::string disconnected = "Disconnected from " + Endpoint();
    // Nothing was clicked, so there is no step to settle. The window finds out from the socket in
    // its own time, and the last line of the sequence marks the end.
    ASSERT_TRUE(WaitForLogLine(*window_, disconnected));
    EXPECT_EQ(Log(), Lines({"Connected to " + Endpoint(), c.why, disconnected}));
    EXPECT_EQ(State(), DisconnectedState);
    // Once disconnected, nothing is left watching the socket, nor logging.
    ProcessEventsFor(100);
    EXPECT_EQ(Log().size(), 3u);
    // Some rows have given up their socket by now. Where it is still open, the peer must see that
    // the window really closed its side and did not only change its controls.
    if (peer_.Valid()) {
      EXPECT_TRUE(SeesEnd(peer_));
    }

    ConnectAndAccept(false);
    EXPECT_EQ(Log().back(), "Connected to " + Endpoint());
    EXPECT_EQ(State(), ConnectedState);
  }
  EXPECT_EQ(boxes_, Lines());
}

// A line sent before the window has heard of the gone server fails, as any send does then;
// the window hears of it once the line is done.
TEST_F(ClientWindowTest, LineToAServerThatHasGoneLogsMinusOneAndThenDisconnects) {
  ConnectAndAccept(false);
  // No events run between this and the click, so the window still believes it is connected and
  // tries to send.
  ResetConnection(peer_);
  const std::size_t before = Log().size();
  Click(names::SendLineButton);
  const std::string disconnected = "Disconnected from " + Endpoint();
  ASSERT_TRUE(WaitForLogLine(*window_, disconnected));
  // The length is that of the text, 9, although nothing went out; the failure shows only in the
  // -1. The reason for the disconnect comes after the block is closed, not inside it.
  EXPECT_EQ(LogFrom(before),
            Lines({OpenBlock, "| Send string 'Test line'", "| Send bytes: '-1'", "| Send length: 9",
                   CloseBlock, "# The server closed the connection", disconnected}));
  EXPECT_EQ(State(), DisconnectedState);
}

// A transfer has the connection to itself: a server that leaves during it ends it as a failed
// send does, and one that speaks during it hears the whole file before it is disconnected.
TEST_F(ClientWindowTest, ServerThatSpeaksDuringATransferIsDisconnectedAfterIt) {
  const std::size_t size = 1024 * 1024;
  const std::string content = PatternBytes(size);
  const std::string path = MakeFile("heard.bin", content);
  Choose(path);
  ConnectAndAccept();
  const std::size_t before = Log().size();
  // Waits for the first events handled inside the click below, by which time the window has been
  // asked to send the file.
  QTimer::singleShot(0, [&] { EXPECT_TRUE(WriteAll(peer_.Get(), "hello")); });
  Click(names::SendFileButton);
  const std::string disconnected = "Disconnected from " + Endpoint();
  ASSERT_TRUE(WaitForLogLine(*window_, disconnected));
  // The complete file block comes first, so the server's bytes were left alone until the transfer
  // had ended and only then led to the disconnect.
  EXPECT_EQ(LogFrom(before),
            Join({FileBlock(path, "heard.bin", size),
                  {"# The server sent data, which it never should; disconnecting", disconnected}}));
  EXPECT_EQ(State(), DisconnectedState);
  EXPECT_TRUE(received_.get() == FileMessageHeader("heard.bin", size) + content);
}

// --- File sending ------------------------------------------------------------------------

TEST_F(ClientWindowTest, SendFilePutsHeaderAndExactlyTheContentOnTheWire) {
  struct Case {
    const char* name;
    std::string fileName;
    std::size_t size;
  };
  // The sizes sit around a block of 4096 bytes: none, exactly one, one and a single byte, and many
  // with a remainder of 123. The last two rows are about names: a quote is doubled in the log
  // only, and a leading dot is kept.
  const Case cases[] = {
      {"empty", "empty.bin", 0},
      {"one block", "one.bin", 4096},
      {"one block and a byte", "two.bin", 4097},
      {"several MiB", "large.bin", 5 * 1024 * 1024 + 123},
      {"quote in the name", "it's.txt", 11},
      {"hidden", ".hidden", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pattern's seed follows the size, so content left over from another row would not match.
    const std::string content = PatternBytes(c.size, unsigned(c.size) + 1);
    const std::string path = MakeFile(c.fileName, content);
    Choose(path);
    ConnectAndAccept();
    const std::size_t before = Log().size();
    Click(names::SendFileButton);
    EXPECT_EQ(LogFrom(before), FileBlock(path, c.fileName, c.size));
    // An empty file has no percent to move through, and as the first row it finds the gauge still
    // at 0.
    EXPECT_EQ(GaugeProgress(), c.size == 0 ? 0 : 100);
    const std::string wire = DisconnectAndCollect();
    // The sizes are compared first because their failure can be read; the contents, up to 5 MiB,
    // are only reported as equal or not.
    EXPECT_EQ(wire.size(), FileMessageHeader(c.fileName, c.size).size() + c.size);
    EXPECT_TRUE(wire == FileMessageHeader(c.fileName, c.size) + content);
  }
}

// Runs a callback whenever the watched widget paints.
class PaintWatcher : public QObject {
public:
  explicit PaintWatcher(std::function<void()> onPaint) : onPaint_(std::move(onPaint)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) onPaint_();
    // False passes the event on. True would swallow it, and the watched widget would never paint.
    return false;
  }

private:
  std::function<void()> onPaint_;
};

// The gauge moves percent by percent as the file goes, where a user can see it go: here the
// peer reads a percent every few milliseconds. (The sending reports every percent; the window
// shows the newest report each time it paints.)
TEST_F(ClientWindowTest, GaugeMovesBlockByBlock) {
  // 262144 bytes are one percent, so the file of 100 of them has 25 MiB and each read by the peer
  // frees room for one step of the gauge.
  constexpr std::size_t percent = 64 * 4096;
  const std::string path = MakeFile("blocks.bin", PatternBytes(100 * percent));
  Choose(path);
  LoopbackServer slow(4096);
  ClickConnectTo(slow.PortText());
  UniqueFd peer = slow.Accept();
  ASSERT_TRUE(peer.Valid());
  // What the user sees is what the gauge paints, so every paint is watched.
  std::vector<std::int64_t> seen;
  PaintWatcher watcher([&] {
    // Repaints with an unchanged value are skipped, so the size of the list is the number of
    // different values the user could have seen.
    if (seen.empty() || seen.back() != GaugeProgress()) seen.push_back(GaugeProgress());
  });
  Find<GaugeWidget>(control_name::Gauge)->installEventFilter(&watcher);
  const std::size_t header = FileMessageHeader("blocks.bin", 100 * percent).size();
  std::future<std::size_t> read = std::async(std::launch::async, [&, fd = peer.Get()] {
    std::size_t total = ReadExactly(fd, header).size();
    for (int next = 1; next <= 100; ++next) {
      // A hundred of these pauses stretch the transfer to half a second at least, which gives the
      // window time to paint between the reports.
      std::this_thread::sleep_for(5ms);
      total += ReadExactly(fd, percent).size();
    }
    return total;
  });
  Click(names::SendFileButton);
  // The paint of the last value may come after the click has returned, so the test waits for the
  // paint and not just for the end of the transfer.
  ASSERT_TRUE(WaitUntil([&] { return !seen.empty() && seen.back() == 100; }));
  // The callback writes to a local vector, so it is detached before the checks; a late paint
  // cannot change what they look at.
  Find<GaugeWidget>(control_name::Gauge)->removeEventFilter(&watcher);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Fewer than the 101 possible values are accepted, because reports that arrive between two
  // paints are shown as one. Sorted order above also rules out a step back.
  EXPECT_GE(seen.size(), 20u) << ::testing::PrintToString(seen);
  EXPECT_EQ(read.get(), header + 100 * percent);
}

TEST_F(ClientWindowTest, CancelledDialogDoesNothing) {
  ConnectAndAccept();
  const std::size_t before = Log().size();
  Choose("");
  Click(names::SendFileButton);
  // The window did ask for a file; the silence that follows comes from the empty answer and not
  // from a click that was ignored.
  EXPECT_EQ(chooserCalls_, 1);
  EXPECT_EQ(LogFrom(before), Lines());
  EXPECT_EQ(DisconnectAndCollect(), "");
}

// Answers the open-file dialog once it has listed the directory: what it listed there.
Lines AnswerDialog(const std::filesystem::path& dir, const QString& choice) {
  auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  if (!dialog) {
    ADD_FAILURE() << "no open-file dialog";
    return {};
  }
  // Qt's own dialog keeps its listing in this model. A dialog drawn by the platform has none, and
  // then there would be nothing to inspect.
  auto* model = dialog->findChild<QFileSystemModel*>();
  if (!model) {
    ADD_FAILURE() << "the dialog lists no files of its own";
    dialog->reject();
    return {};
  }
  const QString dirText = QString::fromStdString(dir.string());
  Lines listed;
  QEventLoop listing;
  // The model reads folders in the background, so rows may be absent right after a change of
  // folder. The folder the dialog started in can report as well, hence the comparison of names.
  QObject::connect(model, &QFileSystemModel::directoryLoaded, &listing, [&](const QString& loaded) {
    if (loaded == dirText) listing.quit();
  });
  QTimer::singleShot(5000, &listing, &QEventLoop::quit);  // only against a hang
  // Comes after the connection above, so that the signal for this folder cannot be missed.
  dialog->setDirectory(dirText);
  listing.exec();
  const QModelIndex parent = model->index(dirText);
  for (int row = 0; row < model->rowCount(parent); ++row)
    listed.push_back(model->index(row, 0, parent).data().toString().toStdString());
  // An empty choice stands for the Cancel button. The rows were collected before, so the caller
  // gets the listing in both cases.
  if (choice.isEmpty()) {
    dialog->reject();
  } else {
    // This is the name Qt gives the box in its dialog. Typing a name there and accepting goes
    // through the dialog's own checks, as a user's choice would.
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(choice);
    static_cast<QDialog*>(dialog)->accept();  // public there, and it dispatches to the dialog's own
  }
  return listed;
}

TEST_F(ClientWindowTest, OpenFileDialogListsHiddenFilesAndKeepsTheWorkingDirectory) {
  struct Case {
    const char* name;
    QString choice;
    Lines log;
    std::string wire;
  };
  const std::string path = MakeFile(".notes", "notes");
  const Case cases[] = {
      {"cancelled", QString(), {}, ""},
      {"hidden file chosen", QStringLiteral(".notes"), FileBlock(path, ".notes", 5),
       FileMessageHeader(".notes", 5) + "notes"},
  };
  // Replaces the scripted answer with the real dialog, so Choose() has no effect in this test.
  window_->SetFileChooser(&ChooseFilesInDialog);
  const std::filesystem::path workingDir = std::filesystem::current_path();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectAndAccept();
    const std::size_t before = Log().size();
    Lines listed;
    QTimer::singleShot(0, [&] { listed = AnswerDialog(dir_.Path(), c.choice); });
    Click(names::SendFileButton);
    EXPECT_EQ(listed, Lines({".notes"}));
    EXPECT_EQ(LogFrom(before), c.log);
    // Changing folders inside the dialog must not move the process, or relative paths used later
    // would point elsewhere.
    EXPECT_EQ(std::filesystem::current_path(), workingDir);
    EXPECT_EQ(DisconnectAndCollect(), c.wire);
  }
}

// Several files picked at once go one after the other, as dropped ones do, and the dialog
// opens next in the folder they came from.
TEST_F(ClientWindowTest, OpenFileDialogTakesSeveralFilesAndOpensWhereTheLastCameFrom) {
  const std::string first = MakeFile("first.txt", "one");
  const std::string second = MakeFile("second.bin", "two!");
  window_->SetFileChooser(&ChooseFilesInDialog);
  ConnectAndAccept();
  const std::size_t before = Log().size();
  // Several names in one box are written the way the dialog writes them itself: each in quotes,
  // with a blank between.
  QTimer::singleShot(
      0, [&] { AnswerDialog(dir_.Path(), QStringLiteral("\"first.txt\" \"second.bin\"")); });
  Click(names::SendFileButton);
  EXPECT_EQ(LogFrom(before),
            Join({FileBlock(first, "first.txt", 3), FileBlock(second, "second.bin", 4)}));

  QString openedIn;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    // Read without setting anything, so this is the folder the window chose for the dialog. It is
    // then rejected, and the wire below holds just the two files of the first round.
    openedIn = dialog->directory().absolutePath();
    dialog->reject();
  });
  Click(names::SendFileButton);
  EXPECT_EQ(openedIn.toStdString(), dir_.Path().string());
  EXPECT_EQ(DisconnectAndCollect(), FileMessageHeader("first.txt", 3) + "one" +
                                        FileMessageHeader("second.bin", 4) + "two!");
}

// Nothing in the dialog may open a FIFO, whose open would wait for a writer and hold the
// window with it, nor a socket or a device: it lists none of them.
TEST_F(ClientWindowTest, OpenFileDialogListsNoSpecialFiles) {
  const std::string path = MakeFile("regular.txt", "regular");
  MakeFifo(dir_.Path() / "fifo");
  // The link is an ordinary name that leads to the FIFO; opening it would wait just as long, so
  // the listing must judge what a link points to.
  std::filesystem::create_symlink(dir_.Path() / "fifo", dir_.Path() / "link to the fifo");
  const BoundUnixSocket socket(dir_.Path() / "socket");
  window_->SetFileChooser(&ChooseFilesInDialog);
  ConnectAndAccept();
  const std::size_t before = Log().size();
  Lines listed;
  QTimer::singleShot(0, [&] { listed = AnswerDialog(dir_.Path(), QStringLiteral("regular.txt")); });
  {
    // The scope limits the guard to the click, the one step here that could block on the FIFO.
    const HangGuard guard(HangLimit, "the open-file dialog on a folder with a FIFO");
    Click(names::SendFileButton);
  }
  EXPECT_EQ(listed, Lines({"regular.txt"}));
  EXPECT_EQ(LogFrom(before), FileBlock(path, "regular.txt", 7));
  EXPECT_EQ(DisconnectAndCollect(), FileMessageHeader("regular.txt", 7) + "regular");
}

TEST_F(ClientWindowTest, ChoiceThatIsNoFileLogsOnlyThePath) {
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"missing", (dir_.Path() / "missing.bin").string()},
      {"directory", dir_.Path().string()},
  };
  ConnectAndAccept();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Log().size();
    Choose(c.path);
    Click(names::SendFileButton);
    // Neither a header nor an end follows, and no reason is given. The connection stays usable, as
    // the second row on the same one shows.
    EXPECT_EQ(LogFrom(before), Lines({"Отправка файла " + Quoted(c.path)}));
  }
  EXPECT_EQ(boxes_, Lines());
  EXPECT_EQ(DisconnectAndCollect(), "");
}

TEST_F(ClientWindowTest, FileThatCannotBeOpenedShowsTheErrorBox) {
  const std::string path = MakeFile("locked.bin", "content");
  Choose(path);
  ConnectAndAccept();
  const std::size_t before = Log().size();
  std::unique_ptr<NoReadAccess> denied;
  // The rights are taken away only when the window asks for the file, and denied then stays alive
  // until the click has returned. That covers the open on the sender thread while keeping the
  // changed identity as brief as possible.
  onChoose_ = [&] { denied = std::make_unique<NoReadAccess>(path); };
  Click(names::SendFileButton);
  // The identity is restored before any check, so a failing one cannot leave the process without
  // its rights.
  denied.reset();
  EXPECT_EQ(boxes_, Lines({"Cannot open file " + Quoted(path) + ": Permission denied."}));
  EXPECT_EQ(LogFrom(before), Lines({"Отправка файла " + Quoted(path)}));
  EXPECT_EQ(State(), ConnectedState);
  EXPECT_EQ(DisconnectAndCollect(), "");
}

TEST_F(ClientWindowTest, FileNameWithALineBreakIsNotSent) {
  const std::string path = MakeFile("two\r\nlines", "content");
  Choose(path);
  ConnectAndAccept();
  const std::size_t before = Log().size();
  Click(names::SendFileButton);
  const Lines log = LogFrom(before);
  // The first line quotes the path with its line break made visible; only the number of lines and
  // the refusal are checked. No header was logged, so the refusal came before anything was sent.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "# The file name contains a line break; it cannot be sent");
  EXPECT_EQ(State(), ConnectedState);
  EXPECT_EQ(DisconnectAndCollect(), "");
}

TEST_F(ClientWindowTest, ServerGoneMidFileAbortsTheConnection) {
  const std::size_t size = 8 * 1024 * 1024;
  const std::string path = MakeFile("big.bin", PatternBytes(size));
  Choose(path);
  // The extra one skips the "Connected to" line that StartHeldTransfer will add: with an empty log
  // the comparison starts at index 1.
  const std::size_t before = Log().size() + 1;
  StartHeldTransfer("big.bin");
  ResetConnection(peer_);
  Settle();

  const Lines log = LogFrom(before);
  const Lines header = FileHeaderBlock(path, "big.bin", size);
  // Three lines follow the header: the failure, the abort and the disconnect.
  ASSERT_EQ(log.size(), header.size() + 3);
  EXPECT_EQ(Lines(log.begin(), log.begin() + std::ptrdiff_t(header.size())), header);
  // Only the beginning is fixed, since the rest is the system's wording for the error, which may
  // vary.
  EXPECT_TRUE(log[header.size()].starts_with("# Send failed: ")) << log[header.size()];
  EXPECT_EQ(Lines(log.end() - 2, log.end()),
            Lines({"# Abort connection...", "Disconnected from " + Endpoint()}));
  // The controls stay as they were; choosing a file now finds no connection.
  EXPECT_EQ(State(), ConnectedState);
  Click(names::SendFileButton);
  // The path is logged as for any chosen file, but with no connection behind the enabled button
  // the attempt ends there.
  EXPECT_EQ(LogFrom(before + log.size()), Lines({"Отправка файла " + Quoted(path)}));

  // The next click on the connect button connects anew.
  Click(names::ConnectButton);
  EXPECT_EQ(Log().back(), "Connected to " + Endpoint());
  EXPECT_EQ(State(), ConnectedState);
}

// Several chosen files go on the connection the first went on: once a transfer has aborted
// it, the rest stay where they are and the log says so.
TEST_F(ClientWindowTest, ChosenFilesAfterAnAbortedOneAreNotSent) {
  const std::size_t size = 8 * 1024 * 1024;
  const std::string big = MakeFile("big.bin", PatternBytes(size));
  const std::string small = MakeFile("small.txt", "s");
  ChooseSeveral({big, small});
  ConnectAndAccept(false);
  const std::size_t before = Log().size();
  // Resets the connection at the first events handled within the click. The first file is far
  // larger than the buffers, so it cannot have been finished by then.
  QTimer::singleShot(0, [&] { ResetConnection(peer_); });
  Click(names::SendFileButton);
  const Lines log = LogFrom(before);
  // Only the last three lines are compared, because how much of the first file was logged depends
  // on when the reset was noticed. Ending with them also shows that the second file was never
  // announced.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(Lines(log.end() - 3, log.end()),
            Lines({"# Abort connection...", "Disconnected from " + Endpoint(),
                   "# Not connected: the rest of the chosen files are not sent"}));
}

// After an abort the sending controls stay enabled until the next click on the connect
// button, whose connect may wait; nothing may be sent on the connection it is making.
TEST_F(ClientWindowTest, SendPressedWhileAReconnectWaitsSendsNothing) {
  // Starts with room in its queue, so that the first connect succeeds. Fill() later takes that
  // room away, and a connect to the same port then gets no answer.
  FullBacklogListener listener{FullBacklogListener::NotYetFull{}};
  Choose(MakeFile("big.bin", PatternBytes(8 * 1024 * 1024)));
  ClickConnectTo(listener.PortText());
  UniqueFd first = listener.Accept();
  ASSERT_TRUE(first.Valid());
  QTimer::singleShot(0, [&] { ResetConnection(first); });
  Click(names::SendFileButton);
  // Checks the starting point: the connection is gone, yet the controls still look connected.
  // Without that mix the keys below would have nothing to prove.
  ASSERT_EQ(Log().back(), "Disconnected from " + Endpoint(listener.PortText()));
  ASSERT_EQ(State(), ConnectedState);
  listener.Fill();
  const std::size_t before = Log().size();

  // Stays empty if the timer never fires, and an empty value does not equal the expected state.
  std::optional<WindowState> whileWaiting;
  QTimer::singleShot(100, [&] {
    whileWaiting = State();
    // Both sending shortcuts are tried while the connect waits, then Ctrl+K takes the attempt back
    // so that the click below can return.
    QTest::keyClick(window_.get(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(window_.get(), Qt::Key_K, Qt::ControlModifier);
  });
  Click(names::ConnectButton);
  // While the attempt waits nothing is enabled and the button is not shown as pressed, so this
  // equals neither of the two usual states.
  EXPECT_EQ(whileWaiting, (WindowState{false, false, false, false, false, false}));
  EXPECT_EQ(LogFrom(before), Lines());
  EXPECT_EQ(State(), DisconnectedState);
  // The one call is from the first transfer; Ctrl+O during the wait did not even ask for a file.
  EXPECT_EQ(chooserCalls_, 1);
}

TEST_F(ClientWindowTest, FileThatShrinksWhileSentAbortsAfterWhatItHad) {
  const std::size_t size = 16 * 1024 * 1024;
  const std::string content = PatternBytes(size);
  const std::string path = MakeFile("shrinks.bin", content);
  Choose(path);
  const std::size_t before = Log().size() + 1;
  StartHeldTransfer("shrinks.bin");
  // The header with the full size has gone out and part of the content is waiting. The file is cut
  // to nothing underneath it, and only then may the peer read.
  std::filesystem::resize_file(path, 0);
  Collect();
  Settle();

  const Lines log = LogFrom(before);
  const Lines header = FileHeaderBlock(path, "shrinks.bin", size);
  ASSERT_EQ(log.size(), header.size() + 3);
  const std::string& ended = log[header.size()];
  std::size_t had = 0;
  // How much had been read before the cut depends on the buffers, so the number is taken from the
  // log. It then has to agree with the whole line and with the bytes on the wire.
  ASSERT_EQ(std::sscanf(ended.c_str(), "# File ended after %zu of", &had), 1) << ended;
  EXPECT_LT(had, size);
  EXPECT_EQ(
      Lines(log.begin() + std::ptrdiff_t(header.size()), log.end()),
      Lines({"# File ended after " + std::to_string(had) + " of " + std::to_string(size) + " bytes",
             "# Abort connection...", "Disconnected from " + Endpoint()}));
  // The peer gets exactly the bytes the log counted, with no filler to make up the announced size.
  EXPECT_TRUE(received_.get() == FileMessageHeader("shrinks.bin", size) + content.substr(0, had));
}

TEST_F(ClientWindowTest, FileThatGrowsWhileSentSendsTheAnnouncedSize) {
  const std::size_t size = 16 * 1024 * 1024;
  const std::string content = PatternBytes(size);
  const std::string path = MakeFile("grows.bin", content);
  Choose(path);
  const std::size_t before = Log().size() + 1;
  StartHeldTransfer("grows.bin");
  // Appended after the size was announced. Sending these bytes too would make the stream longer
  // than its header says, and a reader could take them for the start of the next message.
  std::ofstream(path, std::ios::binary | std::ios::app) << "more bytes";
  Collect();
  Settle();
  EXPECT_EQ(LogFrom(before), FileBlock(path, "grows.bin", size));
  EXPECT_TRUE(DisconnectAndCollect() == FileMessageHeader("grows.bin", size) + content);
}

TEST_F(ClientWindowTest, ClicksDuringATransferNeverInterleaveIntoIt) {
  struct Case {
    const char* name;
    std::function<void(ClientWindowTest&)> action;
    bool completes;  // else the transfer stops where the action found it
    std::function<Lines(ClientWindowTest&)> tail;
    WindowState after;
  };
  const std::string name = "during.bin";
  // The refusal is logged at the click, in the middle of the transfer, so it stands before the two
  // lines that end the file.
  const auto sent = [name](ClientWindowTest&) {
    return Lines({Refused, "| File " + Quoted(name) + " sent", CloseBlock});
  };
  // The disconnect is logged first, by the click. The transfer notices afterwards and adds its own
  // line.
  const auto stopped = [](ClientWindowTest& t) {
    return Lines({"Disconnected from " + t.Endpoint(), Cancelled});
  };
  const Case cases[] = {
      {"send line", [](ClientWindowTest& t) { t.Button(names::SendLineButton)->trigger(); }, true,
       sent, ConnectedState},
      {"send file", [](ClientWindowTest& t) { t.Button(names::SendFileButton)->trigger(); }, true,
       sent, ConnectedState},
      {"connect button", [](ClientWindowTest& t) { t.Button(names::ConnectButton)->trigger(); },
       false, stopped, DisconnectedState},
      {"close the window", [](ClientWindowTest& t) { t.window_->close(); }, false, stopped,
       DisconnectedState},
  };
  const std::size_t size = 16 * 1024 * 1024;
  const std::string content = PatternBytes(size);
  const std::string path = MakeFile(name, content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    chooserCalls_ = 0;
    Choose(path);
    const std::size_t before = Log().size() + 1;
    StartHeldTransfer(name);
    // The action comes before Collect(), so it meets a transfer that is still held; with the peer
    // already reading, the file might have ended before the click.
    QTimer::singleShot(0, [&] {
      c.action(*this);
      Collect();
    });
    Settle();
    // Collect() runs in the timer, so a valid future means that the action has been carried out.
    // The second Settle() then covers whatever the action and the freed transfer left to do.
    ASSERT_TRUE(WaitUntil([&] { return received_.valid(); }));
    Settle();
    // The only request is the one that started the transfer, so a refused click on the send button
    // opens no dialog.
    EXPECT_EQ(chooserCalls_, 1);
    EXPECT_EQ(LogFrom(before), Join({FileHeaderBlock(path, name, size), c.tail(*this)}));
    EXPECT_EQ(State(), c.after);
    const std::string header = FileMessageHeader(name, size);
    const std::string wire = DisconnectAndCollect();
    if (c.completes) {
      EXPECT_TRUE(wire == header + content);
    } else {
      ASSERT_GE(wire.size(), header.size());
      EXPECT_LT(wire.size(), header.size() + size);
      // A stopped transfer leaves the header and an unbroken beginning of the content, with
      // nothing from the click mixed in. The peer can tell that it was cut short because fewer
      // bytes came than were announced.
      EXPECT_TRUE(wire == header + content.substr(0, wire.size() - header.size()));
    }
  }
}

// A disconnect clicked while the transfer is well under way stops it long before its end.
TEST_F(ClientWindowTest, DisconnectLateInATransferStopsIt) {
  const std::size_t size = 64 * 1024 * 1024;
  const std::string content = PatternBytes(size, 5);
  const std::string path = MakeFile("late.bin", content);
  Choose(path);
  ConnectAndAccept();
  const std::size_t before = Log().size();
  QTimer watch;
  watch.setInterval(1);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    // Five percent of 64 MiB is about 3.2 MiB, well past the first blocks and still far from the
    // end.
    if (GaugeProgress() < 5) return;
    // Stopped before the click, which handles events itself; a further tick in there would click
    // again and reconnect.
    watch.stop();
    Click("ButtonConnect");
  });
  watch.start();
  Click("ButtonSendFile");
  EXPECT_EQ(LogFrom(before), Join({FileHeaderBlock(path, "late.bin", size),
                                   {"Disconnected from " + Endpoint(), Cancelled}}));
  const std::string header = FileMessageHeader("late.bin", size);
  // The connection has already ended, so the result can be taken directly without another click.
  const std::string wire = received_.get();
  ASSERT_GT(wire.size(), header.size() + 4096);
  ASSERT_LT(wire.size(), header.size() + size);
  EXPECT_TRUE(wire == header + content.substr(0, wire.size() - header.size()));
}

// The transfer ends before the new connection is made, so its end comes first in the log.
TEST_F(ClientWindowTest, ReconnectDuringATransferSendsNothingOnTheNewConnection) {
  const std::size_t size = 16 * 1024 * 1024;
  const std::string content = PatternBytes(size);
  const std::string path = MakeFile("again.bin", content);
  Choose(path);
  const std::size_t before = Log().size() + 1;
  StartHeldTransfer("again.bin");
  QTimer::singleShot(0, [&] {
    // The first disconnects and the second connects, with no events handled by the test in
    // between. The window has to put the cancelled transfer and the new connection in order by
    // itself.
    Button(names::ConnectButton)->trigger();
    Button(names::ConnectButton)->trigger();
    // peer_ is still the first connection, so this reads what the cancelled transfer left there.
    // The second waits in the listener's queue until it is accepted below.
    Collect();
  });
  Settle();
  ASSERT_TRUE(WaitUntil([&] { return received_.valid(); }));
  Settle();
  EXPECT_EQ(LogFrom(before),
            Join({FileHeaderBlock(path, "again.bin", size),
                  {"Disconnected from " + Endpoint(), Cancelled, "Connected to " + Endpoint()}}));
  EXPECT_EQ(State(), ConnectedState);
  const std::string header = FileMessageHeader("again.bin", size);
  const std::string wire = received_.get();
  ASSERT_GE(wire.size(), header.size());
  EXPECT_LT(wire.size(), header.size() + size);
  EXPECT_TRUE(wire == header + content.substr(0, wire.size() - header.size()));

  UniqueFd second = server_.Accept();
  ASSERT_TRUE(second.Valid());
  Click(names::ConnectButton);
  // Nothing at all arrives on the new connection, so no remaining block of the old file was sent
  // to it.
  EXPECT_EQ(ReadAll(second.Get()), "");
}

// A server that takes the connection and never reads: the window goes on handling its
// events while a block waits, so a disconnect or a close ends the transfer at once.
TEST_F(ClientWindowTest, StalledServerLeavesDisconnectAndCloseWorking) {
  struct Case {
    const char* name;
    std::function<void(ClientWindowTest&)> action;
  };
  const Case cases[] = {
      {"connect button", [](ClientWindowTest& t) { t.Button(names::ConnectButton)->trigger(); }},
      {"close the window", [](ClientWindowTest& t) { t.window_->close(); }},
  };
  const std::size_t size = 16 * 1024 * 1024;
  const std::string path = MakeFile("stalled.bin", PatternBytes(size));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    SilentListener silent;
    Choose(path);
    ClickConnectTo(silent.PortText());
    ASSERT_EQ(State(), ConnectedState);
    const Lines header = FileHeaderBlock(path, "stalled.bin", size);
    const std::string disconnected = "Disconnected from " + Endpoint(silent.PortText());
    const std::size_t before = Log().size();
    // Stalled: the gauge stays put through ten ticks of a timer that runs in the transfer.
    QTimer watch;
    watch.setInterval(10);
    // No real progress equals -1, so the first tick only records a value. If the gauge stands at 3
    // from then on, ticks 2 to 11 raise the count to 10, and any movement sets it back to 0.
    std::int64_t last = -1;
    int still = 0;
    std::optional<Clock::time_point> acted;
    Lines logAtOnce;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      still = GaugeProgress() == last ? still + 1 : 0;
      last = GaugeProgress();
      // The test of acted keeps the action to a single run, and the optional also tells the checks
      // below whether it ran at all.
      if (still < 10 || acted) return;
      watch.stop();
      acted = Clock::now();
      c.action(*this);
      // Read before any further events are handled. The disconnect is already there, but the line
      // about the cancelled transfer is not; the full comparison below finds both.
      logAtOnce = LogFrom(before);
    });
    watch.start();
    Click(names::SendFileButton);
    ASSERT_TRUE(acted);
    EXPECT_LT(Clock::now() - *acted, 1s);
    EXPECT_LT(GaugeProgress(), 100);
    EXPECT_EQ(logAtOnce, Join({header, {disconnected}}));
    EXPECT_EQ(LogFrom(before), Join({header, {disconnected, Cancelled}}));
    EXPECT_EQ(State(), DisconnectedState);
  }
}

// Run under a real display to record the window part way through a transfer:
//   XFER_SCREENSHOT_DIR=docs QT_QPA_PLATFORM=xcb xvfb-run client_window_test
//   --gtest_filter=*Screenshot*
// --- Keyboard and drops ------------------------------------------------------------------

TEST_F(ClientWindowTest, KeysDoWhatTheirButtonsDo) {
  const std::string file = MakeFile("keyed.txt", "by key");
  struct Case {
    const char* name;
    bool connected;
    const char* focus;
    QKeySequence keys;
    Lines log;  // after what connecting logged
    bool connectedAfter;
  };
  const Lines lineBlock{OpenBlock, "| Send string 'Test line'", "| Send bytes: '11'",
                        "| Send length: 9", CloseBlock};
  // The rows go through the focus as well as the keys: Return depends on the box it is pressed in,
  // while the Ctrl shortcuts must also work from the log. With the line box focused, Ctrl+Return
  // could reach both the box and the button, so exactly one block is expected.
  const Case cases[] = {
      {"Return in the line box sends the line", true, names::LineBox, QKeySequence(Qt::Key_Return),
       lineBlock, true},
      {"Ctrl+Return sends the line", true, control_name::Log,
       QKeySequence(Qt::CTRL | Qt::Key_Return), lineBlock, true},
      {"Ctrl+Return in the line box sends it once", true, names::LineBox,
       QKeySequence(Qt::CTRL | Qt::Key_Return), lineBlock, true},
      {"Ctrl+O sends a file", true, control_name::Log, QKeySequence(Qt::CTRL | Qt::Key_O),
       FileBlock(file, "keyed.txt", 6), true},
      {"Ctrl+K disconnects",
       true,
       control_name::Log,
       QKeySequence(Qt::CTRL | Qt::Key_K),
       {"Disconnected from " + Endpoint()},
       false},
      {"Return in the host box connects",
       false,
       names::HostBox,
       QKeySequence(Qt::Key_Return),
       {"Connected to " + Endpoint()},
       true},
      {"Return in the port box connects",
       false,
       names::PortBox,
       QKeySequence(Qt::Key_Return),
       {"Connected to " + Endpoint()},
       true},
      {"Ctrl+K connects",
       false,
       control_name::Log,
       QKeySequence(Qt::CTRL | Qt::Key_K),
       {"Connected to " + Endpoint()},
       true},
      {"Ctrl+O does nothing while disconnected",
       false,
       control_name::Log,
       QKeySequence(Qt::CTRL | Qt::Key_O),
       {},
       false},
      {"Ctrl+Return does nothing while disconnected",
       false,
       control_name::Log,
       QKeySequence(Qt::CTRL | Qt::Key_Return),
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    Choose(file);
    if (c.connected) ConnectAndAccept(false);
    // Done for each row alike, though only the rows that connect by key need the address; in a
    // connected window the boxes are disabled and the text has no effect on the connection.
    Type(names::HostBox, "127.0.0.1");
    Type(names::PortBox, server_.PortText());
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    Find<QWidget>(c.focus)->setFocus();
    const std::size_t before = Log().size();
    QTest::keySequence(QApplication::focusWidget(), c.keys);
    Settle();
    EXPECT_EQ(LogFrom(before), c.log);
    EXPECT_EQ(Button(names::ConnectButton)->isChecked(), c.connectedAfter);
    // Rows that connected by key leave a connection in the listener's queue. It is taken out here,
    // or a later row could accept it in place of its own.
    if (!c.connected && c.connectedAfter) peer_ = server_.Accept();
  }
}

// Through a screen reader each button's one action does what a click does: the connect
// button connects and disconnects, the send button sends.
TEST_F(ClientWindowTest, AccessibleActionsOfTheButtonsDoWhatClicksDo) {
  QToolBar* toolBar = Find<QToolBar>(control_name::ToolBar);
  // Asking for the exact list of actions shows that each button offers one and no other. A button
  // that stays down offers a toggle, the others a press. The null checks leave only this lambda
  // when they fail.
  const auto press = [&](const char* name, const QString& expectedAction) {
    QAccessibleInterface* button =
        QAccessible::queryAccessibleInterface(toolBar->widgetForAction(Button(name)));
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->actionInterface(), nullptr);
    // The name is compared before it is used, since doAction() with a name the button does not
    // know would simply do nothing.
    ASSERT_EQ(button->actionInterface()->actionNames(), QStringList{expectedAction});
    button->actionInterface()->doAction(expectedAction);
    Settle();
  };
  Type(names::HostBox, "127.0.0.1");
  Type(names::PortBox, server_.PortText());
  press(names::ConnectButton, QAccessibleActionInterface::toggleAction());
  peer_ = server_.Accept();
  ASSERT_TRUE(peer_.Valid());
  received_ = std::async(std::launch::async, [fd = peer_.Get()] { return ReadAll(fd); });
  EXPECT_EQ(State(), ConnectedState);
  press(names::SendLineButton, QAccessibleActionInterface::pressAction());
  press(names::ConnectButton, QAccessibleActionInterface::toggleAction());
  EXPECT_EQ(State(), DisconnectedState);
  EXPECT_EQ(received_.get(), LineMessage("Test line"));
}

TEST_F(ClientWindowTest, ButtonHintsNameTheirShortcuts) {
  EXPECT_EQ(Button(names::ConnectButton)->toolTip(),
            QStringLiteral("Подключиться к серверу (Ctrl+K)"));
  EXPECT_EQ(Button(names::SendLineButton)->toolTip(),
            QStringLiteral("Отправить строку (Ctrl+Return)"));
  EXPECT_EQ(Button(names::SendFileButton)->toolTip(), QStringLiteral("Отправить файл (Ctrl+O)"));
}

// No such widget counts as not highlighted, so this can be asked before any drag has taken place.
bool DropHighlighted(const QWidget& window) {
  const auto* highlight = window.findChild<QWidget*>(QString::fromLatin1(names::DropHighlight));
  return highlight != nullptr && highlight->isVisible();
}

// The caller owns the result. An empty list of paths gives data without files, to which a test can
// add text.
QMimeData* Urls(const std::vector<std::string>& paths) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const std::string& path : paths)
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
  data->setUrls(urls);
  return data;
}

// Drops a list of local paths on the window at a point, as a file manager does: the events go
// to the control under that point, as the window system sends them.
void DropFiles(QWidget& window, const std::vector<std::string>& paths,
               std::optional<QPoint> point = std::nullopt) {
  QList<QUrl> urls;
  for (const std::string& path : paths)
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
  QMimeData data;
  data.setUrls(urls);
  const QPoint at = point.value_or(QPoint(window.width() / 2, 20));
  // The deepest child at the point gets the events, as in a real drag: over the log that is its
  // viewport, not the log itself. Over a bare part the window gets them.
  QWidget* target = window.childAt(at) != nullptr ? window.childAt(at) : &window;
  // Drag events carry positions relative to their receiver, so the point in the window has to be
  // converted.
  const QPoint local = target->mapFrom(&window, at);
  QDragEnterEvent enter(local, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // A real drop only follows an enter that was accepted, so going on after a refusal would test
  // something that cannot happen.
  ASSERT_TRUE(enter.isAccepted()) << target->objectName().toStdString();
  ASSERT_TRUE(DropHighlighted(window)) << "while files hover";
  QDropEvent drop(QPointF(local), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  EXPECT_FALSE(DropHighlighted(window)) << "after the drop";
  // Gives the window time to send the dropped files, so callers can read the log straight after
  // this returns.
  ProcessEventsFor(50);
}

// The frame shows only while files hover: over the window's bare parts and over the controls
// that take a drop of their own, and it goes when the drag leaves either. Dragged text is no
// drop for the window, which then keeps its look.
TEST_F(ClientWindowTest, WindowShowsThatItTakesADropWhileFilesHover) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    QWidget* target;
    bool highlighted;
  };
  const std::string file = MakeFile("hovering.txt", "h");
  // In a scrolling text area the viewport is the widget under the pointer, so drags arrive there.
  QWidget* logArea = Find<QPlainTextEdit>(control_name::Log)->viewport();
  const Case cases[] = {
      {"files over the window", {file}, window_.get(), true},
      {"files over the log", {file}, logArea, true},
      {"files over the line box", {file}, Edit(names::LineBox), true},
      {"text over the log", {}, logArea, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<QMimeData> data(Urls(c.paths));
    if (c.paths.empty()) data->setText(QStringLiteral("some text"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(c.target, &enter);
    // No connection has been made in this test, so the frame tells only that files are hovering,
    // not that they could be sent now.
    EXPECT_EQ(DropHighlighted(*window_), c.highlighted);
    QDragLeaveEvent leave;
    QApplication::sendEvent(c.target, &leave);
    EXPECT_FALSE(DropHighlighted(*window_));
  }
  EXPECT_EQ(Log(), Lines());
}

TEST_F(ClientWindowTest, DroppedFilesGoOneAfterTheOtherAsChosenOnes) {
  const std::string first = MakeFile("first.txt", "one");
  const std::string second = MakeFile("second.bin", "two!");
  ConnectAndAccept();
  const std::size_t before = Log().size();
  DropFiles(*window_, {first, second});
  EXPECT_EQ(LogFrom(before),
            Join({FileBlock(first, "first.txt", 3), FileBlock(second, "second.bin", 4)}));
  EXPECT_EQ(DisconnectAndCollect(), FileMessageHeader("first.txt", 3) + "one" +
                                        FileMessageHeader("second.bin", 4) + "two!");
  EXPECT_EQ(GaugeProgress(), 100);
}

// The log and the boxes take dropped text themselves; a dropped file is sent wherever it
// lands, and no path is typed into the control under it.
TEST_F(ClientWindowTest, FilesDroppedOnTheLogOrABoxAreSent) {
  const std::string file = MakeFile("onto.txt", "x");
  // The host box is disabled while connected and must still let a file through to the window.
  const char* const targets[] = {control_name::Log, names::LineBox, names::HostBox};
  ConnectAndAccept();
  std::string wire;
  for (const char* name : targets) {
    SCOPED_TRACE(name);
    QWidget* control = Find<QWidget>(name);
    const std::size_t before = Log().size();
    // The line box is compared on every round, not only when it is the target, so a path typed
    // into it by mistake would be noticed in each case.
    const QString boxBefore = Edit(names::LineBox)->text();
    DropFiles(*window_, {file}, control->geometry().center());
    EXPECT_EQ(LogFrom(before), FileBlock(file, "onto.txt", 1));
    EXPECT_EQ(Edit(names::LineBox)->text(), boxBefore);
    wire += FileMessageHeader("onto.txt", 1) + "x";
  }
  EXPECT_EQ(DisconnectAndCollect(), wire);
}

TEST_F(ClientWindowTest, DropIsRefusedWithoutAConnectionAndForAFolder) {
  const std::string file = MakeFile("waiting.txt", "w");
  const std::string folder = (dir_.Path() / "a folder").string();
  std::filesystem::create_directory(folder);

  DropFiles(*window_, {file});
  // One line for the drop and no path in it, so nothing was started and nothing is remembered for
  // a later connect.
  EXPECT_EQ(Log(), Lines{"# Not connected: connect to a server, then drop the files again"});

  ConnectAndAccept();
  const std::size_t before = Log().size();
  // The folder comes first on purpose: it is named and passed over, and the file after it still
  // goes.
  DropFiles(*window_, {folder, file});
  EXPECT_EQ(LogFrom(before), Join({{"# " + Quoted(folder) + " is a folder; only files can be sent"},
                                   FileBlock(file, "waiting.txt", 1)}));
  EXPECT_EQ(DisconnectAndCollect(), FileMessageHeader("waiting.txt", 1) + "w");
}

// A FIFO would hold the window in its open until a writer came, and a device would be read
// for ever; whether chosen or dropped, neither is sent, and the log says why.
TEST_F(ClientWindowTest, SpecialFileIsNamedAndNotSentWhetherChosenOrDropped) {
  struct Case {
    const char* name;
    std::string path;
    bool dropped;
  };
  const std::string fifo = (dir_.Path() / "fifo").string();
  MakeFifo(fifo);
  // The same FIFO is tried by both routes, and both must log the same two lines. The device never
  // reaches an end, so reading it would not stop by itself.
  const Case cases[] = {
      {"FIFO chosen", fifo, false},
      {"FIFO dropped", fifo, true},
      {"endless device chosen", "/dev/zero", false},
  };
  ConnectAndAccept();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Log().size();
    {
      const HangGuard guard(HangLimit, std::string("sending ") + c.name);
      // Harmless for the dropped row, which does not ask the chooser.
      Choose(c.path);
      if (c.dropped) DropFiles(*window_, {c.path});
      else Click(names::SendFileButton);
    }
    EXPECT_EQ(
        LogFrom(before),
        Lines({"Отправка файла " + Quoted(c.path),
               "# " + Quoted(c.path) + " is not a regular file; only regular files can be sent"}));
    EXPECT_EQ(State(), ConnectedState);
  }
  EXPECT_EQ(boxes_, Lines());
  EXPECT_EQ(DisconnectAndCollect(), "");
}

TEST_F(ClientWindowTest, ScreenshotWhileFilesHover) {
  const QString dir = qEnvironmentVariable("XFER_SCREENSHOT_DIR");
  // Writes a picture only when a folder is given in the environment; an ordinary run skips it.
  if (dir.isEmpty()) GTEST_SKIP() << "XFER_SCREENSHOT_DIR is not set";
  ConnectAndAccept();
  const std::unique_ptr<QMimeData> data(Urls({MakeFile("report.pdf", "%PDF")}));
  QDragEnterEvent enter(QPoint(200, 150), Qt::CopyAction, data.get(), Qt::LeftButton,
                        Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &enter);
  EXPECT_TRUE(window_->grab().save(dir + QStringLiteral("/client-drop.png")));
  // The drag leaves without a drop, so the file is shown hovering but never sent.
  QDragLeaveEvent leave;
  QApplication::sendEvent(window_.get(), &leave);
  DisconnectAndCollect();
}

TEST_F(ClientWindowTest, Screenshot) {
  const QString dir = qEnvironmentVariable("XFER_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "XFER_SCREENSHOT_DIR is not set";
  // Large enough for the gauge to be caught part way; a small file could be finished before the
  // first tick of the camera.
  const std::size_t size = 32 * 1024 * 1024;
  const std::string path = MakeFile("holiday-photos.tar", PatternBytes(size));
  Choose(path);
  Type(names::HostBox, "127.0.0.1");
  ConnectAndAccept();
  Click(names::SendLineButton);
  Type(names::LineBox, "Hello, server");
  Click(names::SendLineButton);
  bool saved = false;
  QTimer camera;
  // An interval of 0 fires each time the event loop has nothing else waiting, so the picture is
  // taken soon after the gauge reaches 42.
  camera.setInterval(0);
  QObject::connect(&camera, &QTimer::timeout, [&] {
    // Once a picture has been saved the later ticks do nothing. A save that fails leaves the flag
    // false, so the next tick tries again.
    if (saved || GaugeProgress() < 42) return;
    saved = window_->grab().save(dir + QStringLiteral("/client.png"));
  });
  camera.start();
  Click(names::SendFileButton);
  camera.stop();
  // Fails if no tick saw the gauge at 42 or more during the transfer, or if the picture could not
  // be written to the folder.
  EXPECT_TRUE(saved);
  DisconnectAndCollect();
}

}  // namespace
