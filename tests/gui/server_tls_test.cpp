// The Server window with senders that encrypt: the programs of other TLS stacks (openssl
// s_client, socat, gnutls-cli) and the test's own, and plain ones (nc, socat, raw sockets)
// beside them; what the window asks, logs, stores and shows. Every test keeps the Server's
// key, its trusted senders and its settings in a settings folder of its own.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ui/control_names.h"
#include "server/admission_panel.h"
#include "server/server_window.h"
#include "tests/support/directory_listing.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/piped_child.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/server_window_harness.h"
#include "tests/support/settings_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificate.h"
#include "tests/support/tls_peer.h"
#include "tests/support/window_probe.h"

namespace fs = std::filesystem;

namespace {

namespace names = control_name::server;
using namespace std::chrono_literals;

constexpr int ExitWaitMs = 20000;

// The lines of an encrypted connection's greeting, as the log has them. `name` as the log
// quotes it.
std::string FromUnknown(const std::string& name, const Fingerprint& key) {
  return "#Encrypted, from " + name + ", whose key is not known (key " + key.Grouped() +
         "): waiting for the answer";
}
std::string FromTrusted(const std::string& name, const Fingerprint& key) {
  return "#Encrypted, from " + name + ", a trusted sender (key " + key.Grouped() + ")";
}
const std::string AcceptedOnce = "#Accepted for this connection";
const std::string AcceptedAlways = "#Accepted, and trusted from now on";
const std::string RefusedByUser = "#Refused";
const std::string RefusedUnanswered = "#Refused: no answer came in time";
const std::string SenderGone = "#The sender left, having sent nothing, before an answer came";
const std::string RefusedStopping = "#Refused: the Server stopped";
const std::string PlainRefused =
    "#Refused: this Server takes only trusted senders, and this connection is not encrypted";
std::string UnknownRefused(const std::string& name, const Fingerprint& key) {
  return "#Refused: this Server takes only trusted senders, and " + name + " is not one (key " +
         key.Grouped() + ")";
}
std::string KeyChanged(const std::string& name, const Fingerprint& key) {
  return "#Refused: " + name + " is trusted with another key, not this one (key " + key.Grouped() +
         ")";
}
const std::string HandshakeFailed = "#The TLS handshake failed: ";
const std::string NoOwnKey =
    "#Cannot encrypt: this Server has no key of its own (see the log of its start)";
const std::string OnlyTrusted = "#Only trusted senders may send";
const std::string OpenToAnyone = "#Open to anyone on the network";

std::string StartedLine() { return "Server started at port ''"; }

std::string FullPath(const std::string& name) {
  return fs::current_path().string() + "/downloads/" + name;
}

// What a tooltip says, a line for each of its paragraphs.
Lines TooltipLines(const QString& tip) {
  if (tip.isEmpty()) return {};
  Lines lines;
  for (const QString& line : QTextDocumentFragment::fromHtml(tip).toPlainText().split(u'\n'))
    lines.push_back(line.toStdString());
  return lines;
}

// The sending programs, each told the port; the one with a certificate sends the script's.
struct Credentials {
  std::string key;
  std::string certificate;
};
using Program = std::function<std::vector<std::string>(std::uint16_t port, const Credentials&)>;

std::vector<std::string> OpensslClient(std::uint16_t port, const Credentials& as,
                                       const std::vector<std::string>& more = {}) {
  // Commands and the wait for the server after the input's end would both change what is sent.
  std::vector<std::string> argv{"openssl", "s_client", "-quiet", "-no_ign_eof", "-nocommands"};
  argv.insert(argv.end(), more.begin(), more.end());
  if (!as.key.empty()) argv.insert(argv.end(), {"-cert", as.certificate, "-key", as.key});
  argv.insert(argv.end(), {"-connect", "127.0.0.1:" + std::to_string(port)});
  return argv;
}
std::vector<std::string> SocatOpenssl(std::uint16_t port, const Credentials& as) {
  return {"socat", "-u", "-",
          "OPENSSL:127.0.0.1:" + std::to_string(port) + ",cert=" + as.certificate +
              ",key=" + as.key + ",verify=0"};
}
std::vector<std::string> GnutlsClient(std::uint16_t port, const Credentials& as) {
  return {"gnutls-cli",   "--no-ca-verification", "--x509certfile",
          as.certificate, "--x509keyfile",        as.key,
          "-p",           std::to_string(port),   "127.0.0.1"};
}
std::vector<std::string> Netcat(std::uint16_t port, const Credentials&) {
  return {"nc", "-N", "127.0.0.1", std::to_string(port)};
}
std::vector<std::string> SocatPlain(std::uint16_t port, const Credentials&) {
  return {"socat", "-u", "-", "TCP:127.0.0.1:" + std::to_string(port)};
}

class ServerTlsTest : public ::testing::Test, protected ServerWindowHarness {
protected:
  // A window, shown, given what `before` sets, and started on a port of the system's choice.
  std::uint16_t OpenAndStart(const std::function<void(ServerWindow&)>& before = {}) {
    ServerWindow& form = Open();
    if (before) before(form);
    port_ = StartOn("");
    EXPECT_NE(port_, 0) << LogText();
    return port_;
  }

  // Runs the program with `input` as its standard input, its output thrown away.
  std::unique_ptr<PipedChild> Send(const std::vector<std::string>& program,
                                   const std::string& input) {
    const std::string path = files_.MakeFile("input" + std::to_string(++inputs_), input);
    std::vector<std::string> argv{"sh", "-c", R"(exec "$@" <"$0" >/dev/null 2>>"$0.err")", path};
    argv.insert(argv.end(), program.begin(), program.end());
    auto child = std::make_unique<PipedChild>(argv, std::vector<std::string>{});
    EXPECT_TRUE(child->Started()) << program[0];
    return child;
  }

  // The peer of the first connection accepted from the line of index `from` on, as the log
  // quotes it; empty when none was.
  std::string NextPeer(std::size_t from) {
    const std::string opening = "<Accept> from ";
    if (!WaitForLineStarting(opening, from)) return {};
    for (const std::string& line : LogFrom(from))
      if (line.starts_with(opening)) return line.substr(opening.size());
    return {};
  }

  AdmissionPanel& Panel() const { return Find<AdmissionPanel>(names::AdmissionPanel); }
  // Until the panel asks about the sender at `peer` (the log's quoted form).
  testing::AssertionResult WaitForQuestion(const std::string& peer) {
    const std::string address = peer.substr(1, peer.size() - 2);
    const auto asking = [&] {
      return Panel().isVisible() && Find<QLabel>(names::AdmissionQuestion)
                                        .text()
                                        .contains(QString::fromStdString(address));
    };
    if (WaitUntil(asking)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the panel does not ask about " << peer << "; the log:\n"
                                       << LogText();
  }
  void Answer(const char* button) { Find<QPushButton>(button).click(); }

  void Trust(const std::string& who, const Fingerprint& key) {
    WriteFile(SettingsFile("trusted-clients"), PinnedLine(who, key));
  }

  // Each test's own settings folder, before any window reads it.
  TempDir settings_;
  ScopedEnvironment config_{"XDG_CONFIG_HOME", settings_.Path().string()};
  // The senders' keys and inputs.
  TempDir files_;
  TestCertificate script_ = MakeTestCertificate("script");
  Fingerprint scriptKey_ = FingerprintOf(script_.certificate.get());
  Credentials credentials_{script_.WriteKey(files_.Path().string(), "script"),
                           script_.WriteCertificate(files_.Path().string(), "script")};
  std::uint16_t port_ = 0;
  int inputs_ = 0;
};

// Every stack's sender is asked about, shown with its name, address and key, and once
// accepted sends a line and a file that land byte for byte; accepted once, the next asks
// again, and nothing is trusted.
TEST_F(ServerTlsTest, EachStacksSenderIsAskedAboutAndOnceAcceptedSendsALineAndAFile) {
  struct Case {
    const char* name;
    Program program;
  };
  const Case cases[] = {
      {"openssl s_client", [](auto port, auto& as) { return OpensslClient(port, as); }},
      {"socat OPENSSL:", SocatOpenssl},
      {"gnutls-cli", GnutlsClient},
  };
  const std::uint16_t port = OpenAndStart();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = PatternBytes(200'000, unsigned(port_ + inputs_));
    const std::size_t mark = LogSize();
    const std::unique_ptr<PipedChild> sender =
        Send(c.program(port, credentials_),
             LineMessage("over TLS") + FileMessage("secret.bin", content));
    const std::string peer = NextPeer(mark);
    ASSERT_TRUE(WaitForQuestion(peer));
    EXPECT_EQ(Find<QLabel>(names::AdmissionQuestion).text().toStdString(),
              "\"script\" at " + peer.substr(1, peer.size() - 2) +
                  " asks to send lines and files. Its key:");
    EXPECT_EQ(Find<QLabel>(names::AdmissionFingerprint).text().toStdString(), scriptKey_.Grouped());
    EXPECT_EQ(LogFrom(mark), (Lines{AcceptLine(peer), FromUnknown("'script'", scriptKey_)}))
        << "nothing is read while the sender waits";

    Answer(names::AcceptOnceButton);
    ASSERT_TRUE(WaitForLine(DisconnectLine(peer), mark));
    EXPECT_EQ(LogFrom(mark),
              Join({{AcceptLine(peer), FromUnknown("'script'", scriptKey_), AcceptedOnce},
                    ReceivedLineLog("over TLS", 10, 8),
                    ReceivedFileLog("secret.bin", "200000"),
                    {DisconnectLine(peer)}}));
    EXPECT_EQ(ReadFile(Downloads() / "secret.bin"), content);
    EXPECT_FALSE(Panel().isVisible());
    EXPECT_EQ(sender->CloseAndWait(ExitWaitMs), 0);
  }
  EXPECT_FALSE(fs::exists(SettingsFile("trusted-clients")));
}

TEST_F(ServerTlsTest, AlwaysTrustsTheKeyFromNowOnAlsoInTheNextWindow) {
  const std::uint16_t port = OpenAndStart();
  std::size_t mark = LogSize();
  std::unique_ptr<PipedChild> sender =
      Send(OpensslClient(port, credentials_), LineMessage("first"));
  std::string peer = NextPeer(mark);
  ASSERT_TRUE(WaitForQuestion(peer));
  Answer(names::AlwaysButton);
  ASSERT_TRUE(WaitForLine(DisconnectLine(peer), mark));
  EXPECT_EQ(LogFrom(mark),
            Join({{AcceptLine(peer), FromUnknown("'script'", scriptKey_), AcceptedAlways},
                  ReceivedLineLog("first", 7, 5),
                  {DisconnectLine(peer)}}));
  EXPECT_EQ(ReadFile(SettingsFile("trusted-clients")), PinnedLine("script", scriptKey_));
  EXPECT_EQ(sender->CloseAndWait(ExitWaitMs), 0);

  for (const bool newWindow : {false, true}) {
    SCOPED_TRACE(newWindow ? "in the next window" : "on the next connection");
    if (newWindow) OpenAndStart();
    mark = LogSize();
    sender = Send(OpensslClient(port_, credentials_), LineMessage("trusted"));
    peer = NextPeer(mark);
    ASSERT_TRUE(WaitForLine(DisconnectLine(peer), mark));
    EXPECT_EQ(LogFrom(mark), Join({{AcceptLine(peer), FromTrusted("'script'", scriptKey_)},
                                   ReceivedLineLog("trusted", 9, 7),
                                   {DisconnectLine(peer)}}));
    EXPECT_FALSE(Panel().isVisible());
    EXPECT_EQ(sender->CloseAndWait(ExitWaitMs), 0);
  }
}

TEST_F(ServerTlsTest, ASenderRefusedOrNotAnsweredStoresNothing) {
  struct Case {
    const char* name;
    std::function<void()> answer;
    std::string line;
  };
  const Case cases[] = {
      {"Refuse", [this] { Answer(names::RefuseButton); }, RefusedByUser},
      {"the panel closed", [this] { Panel().close(); }, RefusedByUser},
      {"no answer in time", [] {}, RefusedUnanswered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool unanswered = c.line == RefusedUnanswered;
    const std::uint16_t port = OpenAndStart([&](ServerWindow& form) {
      if (unanswered) form.SetAnswerLimit(300ms);
    });
    const std::size_t mark = LogSize();
    const std::unique_ptr<PipedChild> sender =
        Send(OpensslClient(port, credentials_), FileMessage("unwanted.bin", PatternBytes(5000)));
    const std::string peer = NextPeer(mark);
    ASSERT_TRUE(unanswered || WaitForQuestion(peer));
    c.answer();
    ASSERT_TRUE(WaitForLine(c.line, mark));
    EXPECT_TRUE(WaitForSessions(0));
    EXPECT_EQ(LogFrom(mark),
              (Lines{AcceptLine(peer), FromUnknown("'script'", scriptKey_), c.line}));
    EXPECT_TRUE(WaitUntil([&] { return Panel().isHidden(); }));
    EXPECT_EQ(DownloadListing(Downloads()), Listing{}) << "nothing is stored, not even a part";
    (void)sender->CloseAndWait(ExitWaitMs);
  }
}

// A sender that leaves having sent nothing (a script that only looked at the Server's key)
// is no longer asked about; one that sent its message and left still is, since what it sent
// may be whole.
TEST_F(ServerTlsTest, ASenderThatLeftHavingSentNothingIsNoLongerAskedAbout) {
  const std::uint16_t port = OpenAndStart();
  const std::size_t mark = LogSize();
  TlsPeer sender(port, script_);
  ASSERT_TRUE(WaitForQuestion(sender.Name()));
  sender.Cut();
  ASSERT_TRUE(WaitForLine(SenderGone, mark));
  EXPECT_EQ(LogFrom(mark),
            (Lines{AcceptLine(sender.Name()), FromUnknown("'script'", scriptKey_), SenderGone}));
  EXPECT_TRUE(WaitUntil([&] { return Panel().isHidden(); }));
}

// Senders queue while the oldest is asked about; the panel tells how many more wait.
TEST_F(ServerTlsTest, SeveralSendersWaitAndThePanelAsksAboutTheOldestFirst) {
  const std::uint16_t port = OpenAndStart();
  const TestCertificate other = MakeTestCertificate("other");
  const Credentials otherCredentials{other.WriteKey(files_.Path().string(), "other"),
                                     other.WriteCertificate(files_.Path().string(), "other")};
  std::size_t mark = LogSize();
  const std::unique_ptr<PipedChild> first =
      Send(OpensslClient(port, credentials_), LineMessage("from the first"));
  const std::string firstPeer = NextPeer(mark);
  ASSERT_TRUE(WaitForQuestion(firstPeer));
  mark = LogSize();
  const std::unique_ptr<PipedChild> second =
      Send(OpensslClient(port, otherCredentials), LineMessage("from the second"));
  const std::string secondPeer = NextPeer(mark);
  ASSERT_TRUE(WaitForLine(FromUnknown("'other'", FingerprintOf(other.certificate.get())), mark));
  ASSERT_TRUE(WaitUntil([&] {
    return Find<QLabel>(names::AdmissionMore).text() == QStringLiteral("1 more waiting");
  }));
  EXPECT_TRUE(WaitForQuestion(firstPeer)) << "the oldest stays asked about";

  Answer(names::RefuseButton);
  ASSERT_TRUE(WaitForQuestion(secondPeer));
  EXPECT_TRUE(Find<QLabel>(names::AdmissionMore).isHidden());
  Answer(names::AcceptOnceButton);
  EXPECT_TRUE(WaitForLine("| Received line: 'from the second'"));
  EXPECT_EQ(Count("| Received line: 'from the first'"), 0u);
  (void)first->CloseAndWait(ExitWaitMs);
  EXPECT_EQ(second->CloseAndWait(ExitWaitMs), 0);
}

// A sender that waits when the Server stops is refused, and the next start asks again; one
// that waits when the window goes does not hold it.
TEST_F(ServerTlsTest, StoppingRefusesTheWaitingAndTheNextStartAsksAgain) {
  const std::uint16_t port = OpenAndStart();
  std::size_t mark = LogSize();
  std::unique_ptr<PipedChild> sender = Send(OpensslClient(port, credentials_), LineMessage("x"));
  std::string peer = NextPeer(mark);
  ASSERT_TRUE(WaitForQuestion(peer));
  ClickStartStop();
  ASSERT_TRUE(WaitForLine(RefusedStopping, mark));
  EXPECT_TRUE(WaitUntil([&] { return Panel().isHidden(); }));
  (void)sender->CloseAndWait(ExitWaitMs);

  ASSERT_EQ(StartOn(std::to_string(port)), port);
  mark = LogSize();
  sender = Send(OpensslClient(port, credentials_), LineMessage("after the restart"));
  peer = NextPeer(mark);
  ASSERT_TRUE(WaitForQuestion(peer));
  Answer(names::AcceptOnceButton);
  EXPECT_TRUE(WaitForLine("| Received line: 'after the restart'", mark));
  EXPECT_EQ(sender->CloseAndWait(ExitWaitMs), 0);

  mark = LogSize();
  sender = Send(OpensslClient(port, credentials_), LineMessage("while the window goes"));
  ASSERT_TRUE(WaitForQuestion(NextPeer(mark)));
  Release();
  (void)sender->CloseAndWait(ExitWaitMs);
}

// Each of these must fail, with its "#" line right after the Accept line, and store nothing.
TEST_F(ServerTlsTest, RowsThatMustFailSayWhyAfterTheAcceptLine) {
  const TestCertificate changed = MakeTestCertificate("script");
  const Credentials changedCredentials{changed.WriteKey(files_.Path().string(), "changed"),
                                       changed.WriteCertificate(files_.Path().string(), "changed")};
  const Fingerprint changedKey = FingerprintOf(changed.certificate.get());
  // A sender started on the port: its peer as the log quotes it, or empty for the test to
  // read it from the log.
  struct Started {
    std::string peer;
    std::unique_ptr<RawPeer> raw;
    std::unique_ptr<PipedChild> program;
  };
  const auto program = [this](const std::vector<std::string>& argv) {
    return Started{{}, nullptr, Send(argv, LineMessage("x"))};
  };
  const auto raw = [](std::uint16_t port, const std::string& bytes) {
    auto peer = std::make_unique<RawPeer>(port);
    EXPECT_TRUE(peer->Send(bytes));
    return Started{peer->Name(), std::move(peer), nullptr};
  };
  struct Case {
    const char* name;
    bool trustScript;  // with the script's name trusted with another key
    bool trustedOnly;
    std::optional<std::chrono::milliseconds> handshakeLimit;
    std::function<Started(std::uint16_t port)> sender;
    std::string line;  // a line that ends in '*' is matched by its start
  };
  const Case cases[] = {
      {"TLS 1.2 only",
       false,
       false,
       {},
       [&](std::uint16_t port) { return program(OpensslClient(port, credentials_, {"-tls1_2"})); },
       HandshakeFailed + "unsupported protocol"},
      {"no client certificate",
       false,
       false,
       {},
       [&](std::uint16_t port) { return program(OpensslClient(port, {})); },
       HandshakeFailed + "peer did not return a certificate"},
      {"a changed key under a name trusted always",
       true,
       false,
       {},
       [&](std::uint16_t port) { return program(OpensslClient(port, changedCredentials)); },
       KeyChanged("'script'", changedKey)},
      {"junk after the first byte of a handshake",
       false,
       false,
       {},
       [&](std::uint16_t port) {
         return raw(port, "\x16junk, not a record at all\r\nline\r\nx\r\n");
       },
       HandshakeFailed + "*"},
      {"a handshake that stalls", false, false, 300ms,
       [&](std::uint16_t port) { return raw(port, std::string("\x16\x03\x01", 3)); },
       HandshakeFailed + "it did not end within 300 ms"},
      {"a plain sender while only trusted ones may send",
       false,
       true,
       {},
       [&](std::uint16_t port) { return raw(port, LineMessage("plain")); },
       PlainRefused},
      {"an unknown key while only trusted senders may send",
       false,
       true,
       {},
       [&](std::uint16_t port) { return program(OpensslClient(port, credentials_)); },
       UnknownRefused("'script'", scriptKey_)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(SettingsFile("trusted-clients"));
    fs::remove(SettingsFile("server.conf"));
    if (c.trustScript) Trust("script", scriptKey_);
    const std::uint16_t port = OpenAndStart([&](ServerWindow& form) {
      if (c.handshakeLimit) form.SetHandshakeLimit(*c.handshakeLimit);
      if (c.trustedOnly) ControlOf<QAction>(form, names::TrustedOnlyButton).trigger();
    });
    const std::size_t mark = LogSize();
    Started sender = c.sender(port);
    const std::string peer = sender.peer.empty() ? NextPeer(mark) : sender.peer;
    const bool byStart = c.line.ends_with('*');
    const std::string line = byStart ? c.line.substr(0, c.line.size() - 1) : c.line;
    ASSERT_TRUE(byStart ? WaitForLineStarting(line, mark) : WaitForLine(line, mark));
    EXPECT_TRUE(WaitForSessions(0));
    Lines log = LogFrom(mark);
    if (byStart && log.size() == 2 && log[1].starts_with(line)) log[1] = line;
    EXPECT_EQ(log, (Lines{AcceptLine(peer), line}));
    if (sender.raw) {
      EXPECT_TRUE(sender.raw->ClosedByServer());
    }
    if (sender.program) (void)sender.program->CloseAndWait(ExitWaitMs);
    EXPECT_EQ(DownloadListing(Downloads()), Listing{});
  }
}

// A record cut off in the middle of a file ends the transfer as any abort does: the part that
// arrived is kept under the part's name.
TEST_F(ServerTlsTest, ARecordCutShortMidFileKeepsThePartThatArrived) {
  Trust("script", scriptKey_);
  const std::uint16_t port = OpenAndStart();
  const std::string content = PatternBytes(100'000, 9);
  const std::size_t mark = LogSize();
  TlsPeer sender(port, script_);
  ASSERT_TRUE(
      sender.Send(FileMessageHeader("cut.bin", content.size()) + content.substr(0, 40'000)));
  // The header of a record of 16 KiB, and a few of its bytes.
  ASSERT_TRUE(sender.SendRaw(std::string("\x17\x03\x03\x40\x00", 5) + std::string(100, 'z')));
  sender.Cut();
  ASSERT_TRUE(WaitForSessions(0));
  EXPECT_EQ(LogFrom(mark),
            Join({{AcceptLine(sender.Name()), FromTrusted("'script'", scriptKey_)},
                  ReceivedFileHeaderLog("cut.bin", "100000"),
                  {"# Abort connection...", "#The part received is \"" + FullPath("cut.bin.part") +
                                                "\": 40000 of 100000 bytes"}}));
  EXPECT_EQ(ReadFile(Downloads() / "cut.bin.part"), content.substr(0, 40'000));
  EXPECT_FALSE(fs::exists(Downloads() / "cut.bin"));
}

// Plain senders get exactly the log and the files of before: no "#" line, nothing asked.
TEST_F(ServerTlsTest, PlainSendsFromNetcatAndSocatAreLoggedAndStoredAsBefore) {
  struct Case {
    const char* name;
    Program program;
  };
  const Case cases[] = {{"nc -N", Netcat}, {"socat TCP:", SocatPlain}};
  const std::uint16_t port = OpenAndStart();
  EXPECT_EQ(Log(), Lines{StartedLine()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = PatternBytes(300'000, 4);
    WriteFile(Downloads() / "plain.bin", "an older file of the same name");
    const std::size_t mark = LogSize();
    const std::unique_ptr<PipedChild> sender =
        Send(c.program(port, credentials_),
             LineMessage("plain as ever") + FileMessage("plain.bin", content));
    const std::string peer = NextPeer(mark);
    ASSERT_TRUE(WaitForLine(DisconnectLine(peer), mark));
    EXPECT_EQ(LogFrom(mark), SessionLog(peer, {ReceivedLineLog("plain as ever", 15, 13),
                                               ReceivedFileLog("plain.bin", "300000")}));
    EXPECT_EQ(ReadFile(Downloads() / "plain.bin"), content);
    EXPECT_EQ(sender->CloseAndWait(ExitWaitMs), 0);
  }
  EXPECT_FALSE(Panel().isVisible());
}

// Greetings that stall hold no session: a plain sender behind ten of them is served while
// they all still wait, half in their handshake and half before their first byte.
TEST_F(ServerTlsTest, TenStalledGreetingsDoNotDelayAPlainTransfer) {
  const std::uint16_t port = OpenAndStart();
  std::vector<RawPeer> stalled;
  for (int i = 0; i < 10; ++i) {
    stalled.push_back(Accepted(port));
    if (i % 2 == 0) {
      ASSERT_TRUE(stalled.back().Send(std::string("\x16\x03\x01", 3)));
    }
  }
  const std::string content = PatternBytes(50'000, 6);
  RawPeer plain = Accepted(port);
  const std::size_t mark = LogSize() - 1;
  ASSERT_TRUE(plain.Send(LineMessage("not held up") + FileMessage("ahead.bin", content)));
  plain.Close();
  ASSERT_TRUE(WaitForLine(DisconnectLine(plain.Name()), mark));
  EXPECT_EQ(LogFrom(mark), SessionLog(plain.Name(), {ReceivedLineLog("not held up", 13, 11),
                                                     ReceivedFileLog("ahead.bin", "50000")}));
  EXPECT_EQ(ReadFile(Downloads() / "ahead.bin"), content);
  EXPECT_TRUE(WaitForSessions(10)) << "the ten are still greeted";
  EXPECT_EQ(Form().ServedSessions(), 0u);
}

// Two hundred ClientHellos, eight at a time, each followed by the sender's end: every one is
// logged and fails, and all the while the window's own events are handled.
TEST_F(ServerTlsTest, AFloodOfClientHellosLeavesTheWindowAnswering) {
  constexpr int Senders = 8;
  constexpr int HellosEach = 25;
  const std::uint16_t port = OpenAndStart();
  const std::string hello = ClientHelloBytes();
  std::atomic<int> done{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < Senders; ++s) {
    senders.emplace_back([&] {
      for (int i = 0; i < HellosEach; ++i) {
        const UniqueFd socket = ConnectTo(port);
        if (!socket.Valid() || !WriteAll(socket.Get(), hello)) continue;
        ::shutdown(socket.Get(), SHUT_WR);
        (void)SeesEnd(socket);
      }
      ++done;
    });
  }
  int asked = 0;
  int answered = 0;
  while (done.load() < Senders) {
    ++asked;
    QMetaObject::invokeMethod(
        &Form(), [&] { ++answered; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitUntil([&] { return answered == asked; })) << "the window stopped answering";
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_GT(asked, 0);
  const auto failed = [&] {
    std::size_t count = 0;
    for (const std::string& line : Log()) count += line.starts_with(HandshakeFailed) ? 1 : 0;
    return count;
  };
  EXPECT_TRUE(WaitUntil([&] { return failed() == Senders * HellosEach; })) << failed();
  EXPECT_TRUE(WaitForSessions(0));

  RawPeer plain = Accepted(port);
  ASSERT_TRUE(plain.Send(LineMessage("after the flood")));
  EXPECT_TRUE(WaitForLine("| Received line: 'after the flood'"));
}

// The key a sender's owner compares aloud: in the port box's tooltip, whether the Server
// listens or not, and in the log's menu, which copies it.
TEST_F(ServerTlsTest, ThePortBoxAndTheLogMenuShowThisServersKey) {
  Open();
  const Fingerprint own = CertificateFingerprint(SettingsFile("server.crt"));
  const std::string keyLine = "This Server's key: " + own.Grouped();
  EXPECT_EQ(TooltipLines(PortBox().toolTip()), Lines{keyLine});
  ASSERT_NE(StartOn(""), 0);
  EXPECT_TRUE(WaitUntil([&] { return TooltipLines(PortBox().toolTip()).size() == 2; }));
  EXPECT_EQ(TooltipLines(PortBox().toolTip()),
            (Lines{"Not announced on the local network", keyLine}));

  QGuiApplication::clipboard()->clear();
  QString entryText;
  QTimer::singleShot(0, [&] {
    QWidget* menu = QApplication::activePopupWidget();
    ASSERT_NE(menu, nullptr);
    auto* entry = menu->findChild<QAction*>(QString::fromLatin1(names::CopyKeyEntry));
    ASSERT_NE(entry, nullptr);
    entryText = entry->text();
    entry->trigger();
    menu->close();
  });
  emit LogBox().customContextMenuRequested(QPoint(10, 10));
  EXPECT_EQ(entryText.toStdString(), "Copy " + keyLine);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), own.Grouped());
  EXPECT_EQ(Log(), Lines{StartedLine()});
}

TEST_F(ServerTlsTest, TrustedSendersOnlyIsSwitchedShownLoggedAndKept) {
  const std::uint16_t port = OpenAndStart();
  QAction& padlock = Find<QAction>(names::TrustedOnlyButton);
  EXPECT_FALSE(padlock.isChecked());
  EXPECT_EQ(padlock.toolTip(), QStringLiteral("Trusted senders only is off: the Server is open "
                                              "to anyone on the network (Ctrl+T)"));
  Trust("script", scriptKey_);

  padlock.trigger();
  EXPECT_TRUE(padlock.isChecked());
  EXPECT_EQ(padlock.toolTip(), QStringLiteral("Trusted senders only is on: plain connections "
                                              "and unknown keys are refused (Ctrl+T)"));
  EXPECT_EQ(Log(), (Lines{StartedLine(), OnlyTrusted}));
  EXPECT_NE(ReadFile(SettingsFile("server.conf")).find("trustedSendersOnly=true"),
            std::string::npos);
  RawPeer plain = Accepted(port);
  ASSERT_TRUE(plain.Send(LineMessage("plain")));
  EXPECT_TRUE(WaitForLine(PlainRefused));
  EXPECT_TRUE(plain.ClosedByServer());

  // The next window is as this one was left, and says nothing of it.
  OpenAndStart();
  QAction& next = Find<QAction>(names::TrustedOnlyButton);
  EXPECT_TRUE(next.isChecked());
  EXPECT_EQ(Log(), Lines{StartedLine()});
  std::size_t mark = LogSize();
  TlsPeer trusted(port_, script_);
  ASSERT_TRUE(trusted.Send(LineMessage("trusted")));
  trusted.Cut();
  EXPECT_TRUE(WaitForLine(DisconnectLine(trusted.Name()), mark));
  EXPECT_EQ(LogFrom(mark), Join({{AcceptLine(trusted.Name()), FromTrusted("'script'", scriptKey_)},
                                 ReceivedLineLog("trusted", 9, 7),
                                 {DisconnectLine(trusted.Name())}}));

  next.trigger();
  EXPECT_FALSE(next.isChecked());
  EXPECT_EQ(Log().back(), OpenToAnyone);
  mark = LogSize();
  RawPeer again = Accepted(port_);
  ASSERT_TRUE(again.Send(LineMessage("plain again")));
  EXPECT_TRUE(WaitForLine("| Received line: 'plain again'", mark));
  EXPECT_NE(ReadFile(SettingsFile("server.conf")).find("trustedSendersOnly=false"),
            std::string::npos);
}

// What cannot be had as the Server starts is one line each; plain senders are served as
// ever.
TEST_F(ServerTlsTest, WhatTheServerCannotHaveIsLoggedAndPlainGoesOn) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<Lines()> startLines;
    bool hasKey;
    bool trustedOnly;
  };
  const Case cases[] = {
      {"a key that others may read",
       [] {
         const ServerCredentials made("first start");
         ::chmod(SettingsFile("server.key").c_str(), 0644);
       },
       [] {
         return Lines{"#Cannot use the key \"" + SettingsFile("server.key").string() +
                      "\": its permissions 0644 let users other than its owner read or change "
                      "it; it must be readable by its owner alone (chmod 600); encrypted "
                      "connections are refused until it is mended"};
       },
       false, false},
      {"settings that cannot be read", [] { fs::create_directories(SettingsFile("server.conf")); },
       [] {
         return Lines{"#Cannot read the settings \"" + SettingsFile("server.conf").string() +
                      "\"; only trusted senders may send until it is mended"};
       },
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(SettingsFile(""));
    c.prepare();
    Open();
    EXPECT_EQ(Log(), c.startLines());
    EXPECT_EQ(Find<QAction>(names::TrustedOnlyButton).isChecked(), c.trustedOnly);
    EXPECT_EQ(TooltipLines(PortBox().toolTip()).size(), c.hasKey ? 1u : 0u);
    const std::uint16_t port = StartOn("");
    if (c.trustedOnly) {
      // Open to anyone for this start, though the setting cannot be kept.
      Find<QAction>(names::TrustedOnlyButton).trigger();
      EXPECT_EQ(LogFrom(LogSize() - 2),
                (Lines{OpenToAnyone, "#Cannot keep the settings in \"" +
                                         SettingsFile("server.conf").string() +
                                         "\"; the change holds until the Server ends"}));
    }

    std::size_t mark = LogSize();
    const std::unique_ptr<PipedChild> sender =
        Send(OpensslClient(port, credentials_), LineMessage("x"));
    const std::string peer = NextPeer(mark);
    if (c.hasKey) {
      ASSERT_TRUE(WaitForQuestion(peer));
      Answer(names::RefuseButton);
    } else {
      ASSERT_TRUE(WaitForLine(NoOwnKey, mark));
      EXPECT_EQ(LogFrom(mark), (Lines{AcceptLine(peer), NoOwnKey}));
    }
    (void)sender->CloseAndWait(ExitWaitMs);

    RawPeer plain = Accepted(port);
    mark = LogSize() - 1;
    ASSERT_TRUE(plain.Send(LineMessage("plain")));
    plain.Close();
    ASSERT_TRUE(WaitForLine(DisconnectLine(plain.Name()), mark));
    EXPECT_EQ(LogFrom(mark), SessionLog(plain.Name(), {ReceivedLineLog("plain", 7, 5)}));
  }
}

}  // namespace
