// The Server window driven through its controls, on the offscreen platform, with raw
// loopback clients speaking the wire format and a fresh working directory per test.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/core/ipv4_address.h"
#include "common/core/system_error.h"
#include "common/ui/activity_log.h"
#include "common/ui/control_names.h"
#include "common/ui/gauge_widget.h"
#include "server/notifier.h"
#include "server/server_window.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/process_probe.h"
#include "tests/support/recording_notifier.h"
#include "tests/support/scoped_tmpfs.h"
#include "tests/support/server_window_harness.h"
#include "tests/support/settings_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_probe.h"

namespace fs = std::filesystem;

namespace {

namespace names = control_name::server;

// The connection is a real one, dropped at the end of the expression, so a listener that is up
// would log a client coming and going. The tests call it only where they expect false.
bool Listening(std::uint16_t port) { return ConnectTo(port).Valid(); }

// What the window shows of the listener, and whether the listener holds a port. (Whether
// it accepts is checked by connecting, which the tests do where a session would not
// disturb what they compare.)
struct ListenerView {
  bool buttonDown = false;
  bool portEditable = true;
  bool bound = false;
  // The defaulted comparison takes in all three fields, so one EXPECT_EQ catches a window whose
  // button, port box and listener disagree.
  bool operator==(const ListenerView&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints the fields by name when two views
// differ, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const ListenerView& view) {
  return out << "{buttonDown " << view.buttonDown << ", portEditable " << view.portEditable
             << ", bound " << view.bound << "}";
}

// The values go by position: button, port box, listener. All are bool, so reordering the fields of
// ListenerView would change what both constants mean without a compile error.
constexpr ListenerView Stopped{false, true, false};
constexpr ListenerView Started{true, false, true};

// What a tooltip says, a line for each of its paragraphs.
Lines TooltipLines(const QWidget& widget) {
  const QString tip = widget.toolTip();
  // Splitting an empty string gives a list with one empty string, so without this return a widget
  // with no tooltip would compare as Lines{""} rather than as no lines.
  if (tip.isEmpty()) return {};
  Lines lines;
  // Going through a document fragment strips the markup and turns each paragraph break into a
  // newline, which is what the split relies on.
  for (const QString& line : QTextDocumentFragment::fromHtml(tip).toPlainText().split(u'\n'))
    lines.push_back(line.toStdString());
  return lines;
}

// The argument is the text of the port box, not the port bound: with the box empty the line reads
// "Server started at port ''", even though the system then picks a real port.
std::string StartedLine(std::string_view port) {
  return "Server started at port '" + std::string(port) + "'";
}

// The harness is a protected base, so the bodies of the tests, which derive from this class, can
// call its helpers, while code outside the fixture cannot.
class ServerWindowTest : public ::testing::Test, protected ServerWindowHarness {
protected:
  // Reads the button, the box and the listener separately and opens no connection, so taking a
  // view between two steps leaves the log and the sessions as they were.
  ListenerView View() {
    return {StartStopButton().isChecked(), PortBox().isEnabled(), Form().BoundPort() != 0};
  }
};

TEST_F(ServerWindowTest, StartsOnTheTypedPortAndStops) {
  Open();
  const std::uint16_t port = FreePort();
  PortBox().setText(QString::number(port));
  QToolBar& toolBar = Find<QToolBar>(control_name::ToolBar);
  // The click goes to the tool button that shows the action, not to the action itself, so the path
  // from the mouse to the listener is tested as well.
  QTest::mouseClick(toolBar.widgetForAction(&StartStopButton()), Qt::LeftButton);

  EXPECT_EQ(Log(), Lines{StartedLine(std::to_string(port))});
  EXPECT_EQ(View(), Started);
  EXPECT_EQ(Form().BoundPort(), port);
  RawPeer peer = Accepted(port);
  peer.Close();
  // Waiting for the disconnect line before the server is stopped fixes the order of the four log
  // lines compared below.
  ASSERT_TRUE(WaitForLine(DisconnectLine(peer.Name())));

  // Moves the gauge off zero first; otherwise the check for 0 after the stop would pass even if
  // stopping did not reset it.
  Form().Progress(40, 100);
  QTest::mouseClick(toolBar.widgetForAction(&StartStopButton()), Qt::LeftButton);

  EXPECT_EQ(Log(), (Lines{StartedLine(std::to_string(port)), AcceptLine(peer.Name()),
                          DisconnectLine(peer.Name()), "Server stoped"}));
  EXPECT_EQ(View(), Stopped);
  EXPECT_EQ(Gauge().Progress(), 0);
  EXPECT_FALSE(Listening(port));
  EXPECT_EQ(ErrorBoxes(), Lines{});
}

// A screen reader presses the button through its accessible action: that starts and stops
// the listener as a click does, and does not merely show the button pressed.
TEST_F(ServerWindowTest, AccessibleActionOfTheButtonStartsAndStops) {
  Open();
  const std::uint16_t port = FreePort();
  PortBox().setText(QString::number(port));
  QToolBar& toolBar = Find<QToolBar>(control_name::ToolBar);
  QAccessibleInterface* button =
      QAccessible::queryAccessibleInterface(toolBar.widgetForAction(&StartStopButton()));
  ASSERT_NE(button, nullptr);
  ASSERT_NE(button->actionInterface(), nullptr);
  const QStringList actions = button->actionInterface()->actionNames();
  // The button is checkable, so its one accessible action is the toggle, and the same name serves
  // below both to start and to stop.
  ASSERT_EQ(actions, QStringList{QAccessibleActionInterface::toggleAction()});
  button->actionInterface()->doAction(actions.first());
  EXPECT_EQ(View(), Started);
  // The accessible state is checked apart from the window's own, since a screen reader announces
  // this one.
  EXPECT_TRUE(button->state().checked);
  button->actionInterface()->doAction(actions.first());
  EXPECT_EQ(View(), Stopped);
  EXPECT_FALSE(button->state().checked);
  EXPECT_EQ(Log(), (Lines{StartedLine(std::to_string(port)), "Server stoped"}));
}

TEST_F(ServerWindowTest, ReturnInThePortBoxAndCtrlKStartAndStop) {
  struct Case {
    const char* name;
    const char* focus;
    QKeySequence keys;
  };
  const Case cases[] = {{"Return in the port box", names::PortBox, QKeySequence(Qt::Key_Return)},
                        {"Ctrl+K", control_name::Log, QKeySequence(Qt::CTRL | Qt::Key_K)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    // An empty box leaves the choice of port to the system, so neither round can collide with a
    // port in use and the log line is known in advance.
    PortBox().setText(QString());
    Form().activateWindow();
    // Key events go to the focus widget, and QApplication::focusWidget() is null until one of the
    // program's windows is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
    Find<QWidget>(c.focus).setFocus();
    QTest::keySequence(QApplication::focusWidget(), c.keys);
    EXPECT_EQ(View(), Started);
    // The focus widget is asked for again because starting disables the port box, and Qt takes the
    // focus from a disabled widget. Return in that box therefore cannot stop the server, so both
    // cases stop with Ctrl+K.
    QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::CTRL | Qt::Key_K));
    EXPECT_EQ(View(), Stopped);
    EXPECT_EQ(Log(), (Lines{StartedLine(""), "Server stoped"}));
  }
  EXPECT_EQ(StartStopButton().toolTip(), QStringLiteral("Старт/стоп сервера (Ctrl+K)"));
}

TEST_F(ServerWindowTest, NextStartUsesTheChangedPort) {
  Open();
  const std::uint16_t first = StartOn(std::to_string(FreePort()));
  ClickStartStop();
  const std::uint16_t second = FreePort();
  PortBox().setText(QString::number(second));
  ClickStartStop();

  EXPECT_EQ(Log(), (Lines{StartedLine(std::to_string(first)), "Server stoped",
                          StartedLine(std::to_string(second))}));
  EXPECT_EQ(Form().BoundPort(), second);
  EXPECT_EQ(View(), Started);
  // Once the first listener has stopped, its port is free again and FreePort may return the same
  // number. Probing it would then reach the second listener.
  if (first != second) {
    EXPECT_FALSE(Listening(first));
  }
  const RawPeer peer = Accepted(second);
}

TEST_F(ServerWindowTest, EmptyPortLetsTheSystemPick) {
  Open();
  const std::uint16_t port = StartOn("");

  EXPECT_EQ(Log(), Lines{StartedLine("")});
  EXPECT_NE(port, 0);
  EXPECT_EQ(View(), Started);
  const RawPeer peer = Accepted(port);
}

// Without a system bus (qt_test_main gives the windows none) nothing is announced, the log
// says nothing of it, and only the port box's tooltip tells, while the Server listens, on the
// line before the one that shows the Server's key.
TEST_F(ServerWindowTest, WithoutAvahiOnlyThePortBoxTooltipSaysThatItIsNotAnnounced) {
  Open();
  // The expected key is computed from the certificate file on disk, not asked of the window, so
  // the tooltip is checked against a separate source.
  const std::string key =
      "This Server's key: " + CertificateFingerprint(SettingsFile("server.crt")).Grouped();
  EXPECT_EQ(TooltipLines(PortBox()), Lines{key});
  ASSERT_NE(StartOn(""), 0);
  // Lets the event loop run for a while, so that an answer to the announcement arriving late would
  // still show up in the tooltip, the log or the error boxes checked below.
  ProcessEventsFor(300);
  EXPECT_EQ(TooltipLines(PortBox()), (Lines{"Not announced on the local network", key}));
  ClickStartStop();
  EXPECT_EQ(TooltipLines(PortBox()), Lines{key});
  EXPECT_EQ(Log(), (Lines{StartedLine(""), "Server stoped"}));
  EXPECT_EQ(ErrorBoxes(), Lines{});
}

TEST_F(ServerWindowTest, FailedStartLeavesTheListenerStoppedAndShowsTheError) {
  // Lives through the whole loop, so the port of the last case stays taken during its failed start
  // and during the good start after it.
  const LoopbackServer holder;
  struct Case {
    const char* name;
    std::string portText;
    std::string expectedBox;
    bool wholeText;  // otherwise the box ends with expectedBox
  };
  // The second number does not fit in 32 bits, whose largest signed value is 2147483647, and is
  // refused with the same words as text that is no number. Only the end of the box is compared for
  // the port in use, where the system's error text stands.
  const Case cases[] = {
      {"not an integer", "abc", "'abc' is not a valid integer value.", true},
      {"beyond 32 bits", "99999999999", "'99999999999' is not a valid integer value.", true},
      {"port in use", holder.PortText(), ErrnoText(EADDRINUSE) + ".", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    // The boxes are counted exactly below, and those of an earlier round would otherwise add to
    // this one's.
    ForgetErrorBoxesAndTerminations();
    StartOn(c.portText);

    // An assertion that ends the test, because the next lines index the first box.
    ASSERT_EQ(ErrorBoxes().size(), 1u);
    if (c.wholeText) {
      EXPECT_EQ(ErrorBoxes()[0], c.expectedBox);
    } else {
      EXPECT_TRUE(ErrorBoxes()[0].ends_with(c.expectedBox)) << ErrorBoxes()[0];
    }
    EXPECT_EQ(Log(), Lines{});
    EXPECT_EQ(View(), Stopped);
    // The rejected text stays in the box, where the user can correct it.
    EXPECT_EQ(PortBox().text().toStdString(), c.portText);

    // Nothing of the failed attempt is left that would stop a good start.
    StartOn("");
    EXPECT_EQ(Log(), Lines{StartedLine("")});
    EXPECT_EQ(View(), Started);
    // Still the one box of the failed attempt: the good start has added none.
    EXPECT_EQ(ErrorBoxes().size(), 1u);
    const RawPeer peer = Accepted();
  }
}

TEST_F(ServerWindowTest, ShowingMakesSureTheDownloadDirectoryExists) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Lines expectedLog;
    int expectedTerminations;
    bool expectDirectory;
  };
  const Case cases[] = {
      {"missing", [] {}, {}, 0, true},
      {"already there",
       [] {
         fs::create_directory("downloads");
         // The file inside shows that a folder found in place is used as it is, neither emptied
         // nor made anew.
         WriteFile("downloads/kept.txt", "kept");
       },
       {},
       0,
       true},
      {"a file in the way",
       [] { WriteFile("downloads", "not a directory"); },
       {"cant create dir: 'downloads/'"},
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    // Declared after the temporary directory and so destroyed before it: the process leaves the
    // directory before that is removed. Swapping the two lines would reverse this.
    const ScopedWorkingDir workingDir(dir.Path());
    c.prepare();
    ForgetErrorBoxesAndTerminations();
    Open();
    // Delivers events the show has posted, so that a termination asked for through the event queue
    // is counted too.
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(Log(), c.expectedLog);
    EXPECT_EQ(Terminations(), c.expectedTerminations);
    // Each termination comes with exactly one box, so the same number serves for both: 0 or 1.
    EXPECT_EQ(ErrorBoxes().size(), std::size_t(c.expectedTerminations));
    EXPECT_EQ(fs::is_directory("downloads"), c.expectDirectory);
    if (fs::exists("downloads/kept.txt")) {
      EXPECT_EQ(ReadFile("downloads/kept.txt"), "kept");
    }
    if (!c.expectDirectory) {
      EXPECT_EQ(ReadFile("downloads"), "not a directory");
    }

    // Only the first show prepares.
    Form().hide();
    Form().show();
    QCoreApplication::sendPostedEvents();
    // With a file in the way, a second attempt on the second show would raise the count from 1 to
    // 2.
    EXPECT_EQ(Terminations(), c.expectedTerminations);
    // Lets go of the window while its working directory still exists; the directory goes at the
    // end of this round.
    Release();
  }
}

// The window goes at once, so the user must read why it went before it goes, in a box.
TEST_F(ServerWindowTest, SaysWhyItEndsWhenTheDownloadDirectoryCannotBeMade) {
  struct Case {
    const char* name;
    bool readOnlyDisk;  // else a file named downloads is in the way
    const char* reason;
  };
  const Case cases[] = {
      {"a file in the way", false, "File exists"},
      {"no right to write", true, "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    // Filled only in the read-only case. Its place between the two other objects matters: at the
    // end of the round the working directory is left first, then the mount object goes, then the
    // directory beneath it. A file system that is still a working directory is busy and cannot be
    // unmounted normally.
    std::optional<ScopedTmpfs> disk;
    if (c.readOnlyDisk) {
      disk.emplace(dir.Path(), "1m", ScopedTmpfs::Access::ReadOnly);
      // Skipping returns from the whole test, so the read-only case stands last: by then the other
      // one has run even where mounting is not possible.
      if (!disk->Mounted()) GTEST_SKIP() << disk->Failure();
    } else {
      WriteFile(dir.Path() / "downloads", "in the way");
    }
    const ScopedWorkingDir workingDir(dir.Path());
    ForgetErrorBoxesAndTerminations();
    Open();
    QCoreApplication::sendPostedEvents();

    // The log gives the relative name, but the box must give the full path, ending in a slash: in
    // /tmp/x that is /tmp/x/downloads/.
    const std::string folder = (fs::current_path() / "downloads/").string();
    EXPECT_EQ(Log(), Lines{"cant create dir: 'downloads/'"});
    EXPECT_EQ(ErrorBoxes(),
              Lines{"Cannot create the download folder \"" + folder + "\": " + c.reason + "."});
    EXPECT_EQ(Terminations(), 1);
    Release();
  }
}

// The program itself, run as a user would run it: it must end by itself, with a failure
// code and the reason on standard error, when downloads/ cannot be made, although the request
// comes before its event loop. Where nothing is drawn, no error box waits for a click.
TEST(ServerProgram, EndsWhenTheDownloadDirectoryCannotBeMade) {
  // Finds the program from the place of the running test, not from the working directory:
  // build/tests/server_window_test gives build, and so build/server/Server.
  const fs::path program =
      fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "server" / "Server";
  if (!fs::exists(program)) GTEST_SKIP() << "build the Server target first: " << program;
  const TempDir dir;
  WriteFile(dir.Path() / "downloads", "in the way");

  QProcess server;
  // Set for the child process only; the test's own working directory does not change.
  server.setWorkingDirectory(QString::fromStdString(dir.Path().string()));
  // Starts from the test's own environment and replaces just the platform, so that settings such
  // as library paths still reach the program.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  server.setProcessEnvironment(environment);
  server.start(QString::fromStdString(program.string()), {});
  ASSERT_TRUE(server.waitForStarted(10000));
  const bool ended = server.waitForFinished(20000);
  // Must come before the assertion, which leaves the test at once: a program that did not end
  // within 20 seconds would otherwise still be running.
  if (!ended) server.kill();

  ASSERT_TRUE(ended);
  // The exit code means something only after a normal exit, so a crash is told apart first.
  EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(server.exitCode(), 1);
  // Qt may write its own warnings beside it.
  const QStringList errors = QString::fromLocal8Bit(server.readAllStandardError()).split('\n');
  const QString reason = QString::fromStdString(
      "Server: Cannot create the download folder \"" +
      (fs::canonical(dir.Path()) / "downloads/").string() + "\": File exists");
  // On a string list, contains() compares whole entries, so the reason must stand on a line of its
  // own, with nothing before or after it.
  EXPECT_TRUE(errors.contains(reason)) << errors.join('\n').toStdString();
  EXPECT_EQ(ReadFile(dir.Path() / "downloads"), "in the way");
}

TEST_F(ServerWindowTest, LineAndFileFromAClientLand) {
  Open();
  const std::uint16_t port = StartOn("");
  // 3 * 4096 + 123 is 12411, the size the log must show; it is no multiple of 4096, so a transfer
  // in blocks of that size would end on a short one.
  const std::string content = PatternBytes(3 * 4096 + 123);
  // The old content must be gone afterwards: a server that appended to the file would fail the
  // comparison at the end.
  WriteFile("downloads/notes.bin", "an older file of the same name, longer than nothing");
  RawPeer peer(port);
  ASSERT_TRUE(peer.Send(LineMessage("Hello there") +
                        FileMessageHeader("notes.bin", content.size()) + content));
  // The peer closes right after sending, so the server has to read what is already on its way
  // before it treats the session as over.
  peer.Close();

  ASSERT_TRUE(WaitForLine(DisconnectLine(peer.Name())));
  EXPECT_EQ(Log(), Join({{StartedLine("")},
                         SessionLog(peer.Name(), {ReceivedLineLog("Hello there", 13, 11),
                                                  ReceivedFileLog("notes.bin", "12411")})}));
  EXPECT_EQ(ReadFile("downloads/notes.bin"), content);
  EXPECT_TRUE(WaitForGauge(100));
}

// How a notice isolates what it shows: between FSI and PDI.
QString Isolated(const QString& text) { return u'\u2068' + text + u'\u2069'; }

TEST_F(ServerWindowTest, ReceivedFileRaisesANoticeOnlyWhileTheWindowIsNotActive) {
  struct Case {
    const char* name;
    bool windowActive;
    std::size_t notices;
  };
  const Case cases[] = {{"another window is active", false, 1}, {"the Server is active", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    std::vector<Notice> notices;
    Form().SetNotifier(std::make_unique<RecordingNotifier>(notices));
    QWidget other;
    // The cast gives both branches the type QWidget&, without which the conditional would not
    // choose between the form and a plain widget by reference.
    QWidget& active = c.windowActive ? static_cast<QWidget&>(Form()) : other;
    active.show();
    active.activateWindow();
    // Activation arrives as an event. Sending the file before it would leave open which window was
    // active when the file landed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&active));
    RawPeer peer = Accepted(StartOn(""));
    ASSERT_TRUE(peer.Send(FileMessageHeader("report.pdf", 3) + "pdf"));
    ASSERT_TRUE(WaitForLine("| File 'report.pdf' received"));
    // The log line may appear before a notice does, and the case that expects none needs some time
    // in which a wrong one could arrive.
    ProcessEventsFor(50);
    ASSERT_EQ(notices.size(), c.notices);
    if (c.notices == 0) continue;
    const QString folder = QString::fromStdString(fs::absolute("downloads").string());
    EXPECT_EQ(notices[0], (Notice{QStringLiteral("File received"),
                                  Isolated(QStringLiteral("report.pdf")) + QStringLiteral(" → ") +
                                      Isolated(folder)}));
  }
}

// Where files land is what a user asks while looking at the file manager, with another
// window active; resting the mouse on the log tells it then too.
TEST_F(ServerWindowTest, LogTellsWhereFilesLandWhileAnotherWindowIsActive) {
  Open();
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  ASSERT_FALSE(Form().isActiveWindow());

  // As the system delivers it, so that Qt wakes its tooltips.
  QWidget* viewport = LogBox().viewport();
  // The move is sent to the native window, so the middle of the log is converted to the form's
  // coordinates; Qt then finds the widget under that point itself.
  QTest::mouseMove(Form().windowHandle(), viewport->mapTo(&Form(), viewport->rect().center()));

  EXPECT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }));
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Received files land in ") +
                                  QString::fromStdString(fs::absolute("downloads/").string()));
  // The tooltip is shared by the whole application, and one left visible could satisfy the wait of
  // a later test.
  QToolTip::hideText();
}

// 3,000 files at once are one notice, and one more for the rest when the quiet time is up;
// after a quiet time a file is told at once again.
TEST(FileNoticesTest, FilesArrivingTogetherAreToldTogether) {
  constexpr auto Quiet = std::chrono::milliseconds(200);
  std::vector<Notice> notices;
  FileNotices files(std::make_unique<RecordingNotifier>(notices), Quiet);
  const QString folder = QStringLiteral("/srv/downloads");
  // Only the folder is wrapped here; the callers put the marks around file names themselves, since
  // the text "and 2998 more" must stay outside them.
  const auto told = [&](const char* summary, const char* body) {
    return Notice{QString::fromUtf8(summary),
                  QString::fromUtf8(body) + QStringLiteral(" → ") + Isolated(folder)};
  };
  // The event loop does not run between these calls, so no timer can fire: the first file is told
  // at once and the other 2999 are gathered.
  for (int i = 0; i < 3000; ++i) files.FileReceived("f" + std::to_string(i), folder);
  EXPECT_EQ(notices, std::vector<Notice>{told("File received", "\u2068f0\u2069")});
  ProcessEventsFor(2 * Quiet.count());
  files.FileReceived("alone", folder);
  ProcessEventsFor(2 * Quiet.count());
  files.FileReceived("first", folder);
  // A single file left over must be told by its name in the ordinary wording, not as a count of
  // one.
  files.FileReceived("second", folder);
  ProcessEventsFor(2 * Quiet.count());
  // Of 3000 files one is told at once, which leaves 2999. The second notice names the last of
  // them, f2999, and counts the other 2998.
  const std::vector<Notice> expected = {
      told("File received", "\u2068f0\u2069"),
      told("2999 files received", "\u2068f2999\u2069 and 2998 more"),
      told("File received", "\u2068alone\u2069"),
      told("File received", "\u2068first\u2069"),
      told("File received", "\u2068second\u2069"),
  };
  EXPECT_EQ(notices, expected);
}

TEST_F(ServerWindowTest, LogNamesAndOpensTheDownloadFolder) {
  struct Case {
    const char* name;
    bool opens;
    Lines log;
  };
  Open();
  const QString folder = QString::fromStdString(fs::absolute("downloads").string());
  EXPECT_TRUE(LogBox().toolTip().contains(folder)) << LogBox().toolTip().toStdString();
  const Case cases[] = {
      {"the desktop opens it", true, {}},
      {"no program for folders",
       false,
       {"#Cannot open the folder \"" + folder.toStdString() +
        "/\": the desktop has no program for it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QUrl> opened;
    // Stands in for the desktop: it records the address and returns the outcome of the case, so no
    // file manager is started.
    Form().SetFolderOpener([&](const QUrl& url) {
      opened.push_back(url);
      return c.opens;
    });
    // The window stays open over both cases, so only the lines added from here on belong to this
    // round.
    const std::size_t before = Log().size();
    // Queued before the menu is asked for, because the menu runs an event loop of its own inside
    // the emit below. The timer fires in that loop, works the menu and closes it, which lets the
    // emit return.
    QTimer::singleShot(0, [] {
      QWidget* menu = QApplication::activePopupWidget();
      ASSERT_NE(menu, nullptr);
      auto* entry = menu->findChild<QAction*>(QString::fromLatin1(names::OpenDownloadsEntry));
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->text(), QStringLiteral("Open downloads folder"));
      entry->trigger();
      menu->close();
    });
    emit LogBox().customContextMenuRequested(QPoint(10, 10));
    ASSERT_EQ(opened.size(), 1u);
    // Cleaning the path drops a trailing slash, so the address matches the folder with or without
    // one.
    EXPECT_EQ(QDir::cleanPath(opened[0].toLocalFile()), folder);
    // Taken once, so that both iterators below come from the same container.
    const Lines log = Log();
    EXPECT_EQ(Lines(log.begin() + std::ptrdiff_t(before), log.end()), c.log);
  }
}

// The eleventh is greeted, and logged, as it comes; its messages wait until a session is free.
TEST_F(ServerWindowTest, TenSessionsAtOnceAndTheEleventhWhenOneEnds) {
  Open();
  const std::uint16_t port = StartOn("");
  std::vector<RawPeer> peers;
  for (int i = 0; i < 10; ++i) {
    peers.push_back(Accepted(port));
    // Each peer sends two bytes and then nothing more, so its session stays open and keeps its
    // place among the ten.
    ASSERT_TRUE(peers.back().Send("li"));
  }
  // The eleventh may come only when all ten places are taken; earlier it could get one of them.
  ASSERT_TRUE(WaitUntil([&] { return Form().ServedSessions() == 10; }));

  RawPeer eleventh = Accepted(port);
  ASSERT_TRUE(eleventh.Send(LineMessage("served at last")));
  const std::string served = "| Received line: 'served at last'";
  ProcessEventsFor(300);
  EXPECT_EQ(Count(served), 0u);
  EXPECT_EQ(Form().ServedSessions(), 10u);
  // Running sessions include the one that waits, served sessions do not: 11 against 10.
  EXPECT_EQ(Form().RunningSessions(), 11u);

  const std::string leaving = peers[3].Name();
  peers[3].Close();
  ASSERT_TRUE(WaitForLine(served));
  const Lines log = Log();
  const auto gone = std::find(log.begin(), log.end(), DisconnectLine(leaving));
  // If the disconnect line were missing, the search would give the end of the log, which lies
  // after the served line, and the check would fail as it should.
  EXPECT_LT(gone - log.begin(), std::find(log.begin(), log.end(), served) - log.begin());
}

TEST_F(ServerWindowTest, StoppingDuringAFileDoesNotCutItShort) {
  Open();
  const std::uint16_t port = StartOn("");
  const std::string content = PatternBytes(20000, 7);
  RawPeer peer = Accepted(port);
  ASSERT_TRUE(peer.Send(FileMessageHeader("big.bin", content.size()) + content.substr(0, 10000)));
  // 10000 of 20000 bytes is 50 percent, so the first half is known to have arrived before the
  // server is stopped.
  ASSERT_TRUE(WaitForGauge(50));

  ClickStartStop();
  EXPECT_EQ(Log().back(), "Server stoped");
  EXPECT_EQ(Gauge().Progress(), 0);
  EXPECT_EQ(View(), Stopped);

  ASSERT_TRUE(peer.Send(content.substr(10000)));
  ASSERT_TRUE(WaitForLine("| File 'big.bin' received"));
  EXPECT_EQ(ReadFile("downloads/big.bin"), content);
  // Stopping put the gauge back to 0, yet the session that goes on still moves it, up to 100.
  EXPECT_TRUE(WaitForGauge(100));
  peer.Close();
  EXPECT_TRUE(WaitForLine(DisconnectLine(peer.Name())));
  EXPECT_TRUE(WaitForSessions(0));
}

TEST_F(ServerWindowTest, RestartServesNewClientsBesideAnOldSession) {
  Open();
  RawPeer old = Accepted(StartOn(""));
  ASSERT_TRUE(old.Send(LineMessage("before the stop")));
  ASSERT_TRUE(WaitForLine("| Received line: 'before the stop'"));
  ClickStartStop();
  const std::uint16_t port = StartOn("");
  ASSERT_EQ(View(), Started);
  // The session from before the stop still counts after the restart.
  EXPECT_EQ(Form().RunningSessions(), 1u);

  RawPeer fresh = Accepted(port);
  ASSERT_TRUE(fresh.Send(LineMessage("after the restart")));
  ASSERT_TRUE(WaitForLine("| Received line: 'after the restart'"));
  EXPECT_EQ(Form().RunningSessions(), 2u);

  const std::string content = PatternBytes(5000, 3);
  ASSERT_TRUE(old.Send(FileMessageHeader("old.bin", content.size()) + content));
  ASSERT_TRUE(WaitForLine("| File 'old.bin' received"));
  EXPECT_EQ(ReadFile("downloads/old.bin"), content);

  old.Close();
  fresh.Close();
  EXPECT_TRUE(WaitForLine(DisconnectLine(old.Name())));
  EXPECT_TRUE(WaitForLine(DisconnectLine(fresh.Name())));
  EXPECT_TRUE(WaitForSessions(0));
}

TEST_F(ServerWindowTest, LinesOfConcurrentSessionsKeepTheirOrder) {
  Open();
  const std::uint16_t port = StartOn("");
  RawPeer first = Accepted(port);
  RawPeer second = Accepted(port);
  Lines firstSent, secondSent;
  for (int i = 0; i < 40; ++i) {
    firstSent.push_back("first " + std::to_string(i));
    secondSent.push_back("second " + std::to_string(i));
    // The two peers take turns, and how their lines mix in the log is left open. Just the order
    // within each session is checked, which is why the log is split by sender below.
    ASSERT_TRUE(first.Send(LineMessage(firstSent.back())));
    ASSERT_TRUE(second.Send(LineMessage(secondSent.back())));
  }
  first.Close();
  second.Close();
  // A session's disconnect line comes after its last message, so once both are logged no line can
  // still be missing.
  ASSERT_TRUE(WaitForLine(DisconnectLine(first.Name())));
  ASSERT_TRUE(WaitForLine(DisconnectLine(second.Name())));

  Lines firstLogged, secondLogged;
  for (const std::string& line : Log()) {
    const std::string prefix = "| Received line: '";
    if (!line.starts_with(prefix)) continue;
    // Cuts away the prefix and the closing quote: "| Received line: 'first 0'" has 26 characters
    // and the prefix 18, which leaves 26 - 18 - 1 = 7, the length of "first 0".
    const std::string text = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    (text.starts_with("first") ? firstLogged : secondLogged).push_back(text);
  }
  EXPECT_EQ(firstLogged, firstSent);
  EXPECT_EQ(secondLogged, secondSent);
}

TEST_F(ServerWindowTest, ClosingWhileStartedStops) {
  struct Case {
    const char* name;
    bool start;
    Lines expectedLog;
  };
  const Case cases[] = {
      {"started", true, {StartedLine(""), "Server stoped"}},
      {"stopped", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    if (c.start) StartOn("");
    // Read before closing, which gives the port up. It is 0 in the stopped case, where there is
    // nothing to probe.
    const std::uint16_t port = Form().BoundPort();
    Form().Progress(30, 100);
    Form().close();

    EXPECT_EQ(Log(), c.expectedLog);
    EXPECT_EQ(View(), Stopped);
    if (port != 0) {
      EXPECT_FALSE(Listening(port));
    }
  }
}

// Two files are half received when the window goes; the sessions must end with it, before
// the window is released, and leave the parts received, closed, on disk under the names'
// part names: never under the names themselves, where they would pass for the files.
TEST_F(ServerWindowTest, ReleasingTheWindowEndsSessionsMidFile) {
  struct Case {
    const char* name;
    bool closeFirst;
  };
  const Case cases[] = {{"closed, then released", true}, {"released while started", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    const std::uint16_t port = StartOn("");
    const std::string first = PatternBytes(10000, 11);
    const std::string second = PatternBytes(10000, 12);
    RawPeer one = Accepted(port);
    RawPeer two = Accepted(port);
    ASSERT_TRUE(one.Send(FileMessageHeader("one.bin", first.size()) + first.substr(0, 3000)));
    // 3000 of 10000 bytes is 30 percent. Both sessions share the one gauge, so the second file is
    // sent only after this value has been seen; it then shows 60.
    ASSERT_TRUE(WaitForGauge(30));
    ASSERT_TRUE(two.Send(FileMessageHeader("two.bin", second.size()) + second.substr(0, 6000)));
    ASSERT_TRUE(WaitForGauge(60));

    if (c.closeFirst) {
      Form().close();
      EXPECT_EQ(Log().back(), "Server stoped");
    }
    // The checks that follow do not wait, so the sessions must have ended and closed their files
    // by the time this returns.
    Release();

    EXPECT_TRUE(one.ClosedByServer());
    EXPECT_TRUE(two.ClosedByServer());
    EXPECT_FALSE(Listening(port));
    EXPECT_FALSE(OpenDescriptorsOf("downloads/one.bin.part") > 0);
    EXPECT_FALSE(OpenDescriptorsOf("downloads/two.bin.part") > 0);
    // Exactly the bytes that had arrived, so nothing received was still held in memory when the
    // session ended.
    EXPECT_EQ(ReadFile("downloads/one.bin.part"), first.substr(0, 3000));
    EXPECT_EQ(ReadFile("downloads/two.bin.part"), second.substr(0, 6000));
    EXPECT_FALSE(std::filesystem::exists("downloads/one.bin"));
    EXPECT_FALSE(std::filesystem::exists("downloads/two.bin"));
  }
}

TEST_F(ServerWindowTest, GaugeAndLogStayAlongTheBottomEdge) {
  Open();
  struct Case {
    const char* name;
    QSize size;
  };
  const Case cases[] = {
      {"as created", QSize(475, 382)}, {"larger", QSize(700, 600)}, {"taller", QSize(475, 520)}};
  EXPECT_EQ(Form().frameGeometry(), QRect(QPoint(206, 112), QSize(475, 382)));
  EXPECT_EQ(Form().windowTitle(), QStringLiteral("Server"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Form().resize(c.size);
    const int w = c.size.width();
    const int h = c.size.height();
    // The log and the gauge keep their heights and hang from the bottom: at a height of 382 the
    // log starts at 157 and the gauge at 101, at 600 they start at 375 and 319. The controls above
    // stay where they are.
    EXPECT_EQ(LogBox().geometry(), QRect(0, h - 225, w, 225));
    EXPECT_EQ(Gauge().geometry(), QRect(0, h - 225 - 56, w, 56));
    EXPECT_EQ(Find<QToolBar>(control_name::ToolBar).geometry(), QRect(0, 0, w, 29));
    EXPECT_EQ(Find<QLabel>(names::PortLabel).pos(), QPoint(8, 40));
    EXPECT_EQ(PortBox().geometry(), QRect(40, 40, 121, 21));
  }
}

// Writes server.png of the window receiving a file into $XFER_SCREENSHOT_DIR, taken from the
// X server's own pixels when run on a real display:
//   XFER_SCREENSHOT_DIR=docs QT_QPA_PLATFORM=xcb xvfb-run -a server_window_test
//   --gtest_filter=*Screenshot*
TEST_F(ServerWindowTest, Screenshot) {
  const QString directory = qEnvironmentVariable("XFER_SCREENSHOT_DIR");
  if (directory.isEmpty()) GTEST_SKIP() << "XFER_SCREENSHOT_DIR is not set";
  Open();
  // The port a user starts with, unless something else holds it here.
  std::uint16_t port = StartOn("4443");
  // StartOn gives 0 when the start failed, and an empty box then lets the system pick a port.
  if (port == 0) port = StartOn("");
  RawPeer peer = Accepted(port);
  ASSERT_TRUE(peer.Send(LineMessage("Hello from the client")));
  const std::string content = PatternBytes(200000, 5);
  // The file is left unfinished on purpose: 90000 of 200000 bytes holds the gauge at 45 percent
  // for the picture.
  ASSERT_TRUE(peer.Send(FileMessageHeader("holiday-photos.tar", content.size()) +
                        content.substr(0, 90000)));
  ASSERT_TRUE(WaitForGauge(45));
  ProcessEventsFor(300);

  QWindow* window = Form().windowHandle();
  QPixmap picture = QGuiApplication::platformName() == QLatin1String("xcb")
                        ? window->screen()->grabWindow(Form().winId())
                        : Form().grab();
  // The format follows from the .png suffix. Saving does not create the directory, so a missing
  // one fails here.
  ASSERT_TRUE(picture.save(directory + QStringLiteral("/server.png")));
}

}  // namespace
