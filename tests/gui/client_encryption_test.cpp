// The Client window's encrypted connects, driven through its controls in a settings folder of
// each test's own: where the lock starts, what a click keeps, the question about an unknown
// Server (answered through the window's seam), a changed key refused until it is forgotten
// in the Host box's menu, and what a plain peer gets with the lock off. `openssl s_server`
// plays the Server.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client_window.h"
#include "client/core/connect_failure.h"
#include "client/found_servers_model.h"
#include "common/core/config_folder.h"
#include "common/core/fingerprint.h"
#include "common/core/identity.h"
#include "common/core/known_peers.h"
#include "common/ui/control_names.h"
#include "tests/support/error_box_recorder.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/openssl_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificate.h"
#include "tests/support/window_probe.h"

namespace {

namespace names = control_name::client;
using namespace std::chrono_literals;

// Taken from the certificate itself, so that what a test expects of the question, the log and the
// pins does not rest on anything the window reports.
Fingerprint KeyOf(const TestCertificate& identity) {
  return Fingerprint::OfCertificate(identity.certificate.get()).Value();
}

// Each test gets its own settings folder, two identities and an open window. What the window would
// ask or complain about lands in `questions_` and `boxes_`, which belong to the fixture and so
// keep counting when NewWindow replaces the window.
class ClientEncryptionTest : public ::testing::Test {
protected:
  void SetUp() override {
    // NewWindow closes the only window in the middle of a test; with Qt's default that could end
    // the application.
    QApplication::setQuitOnLastWindowClosed(false);
    NewWindow();
  }

  // As a new run of the program would find the settings folder.
  void NewWindow() {
    // The old window goes before the next is built. The assignment below alone would build the new
    // one first, and for a moment two windows would share one settings folder.
    window_.reset();
    window_ = std::make_unique<ClientWindow>();
    // `trusts_` is read when the question comes, not when the prompt is set, so a test can still
    // change the answer after SetUp has made the window.
    window_->SetTrustPrompt([this](QWidget*, const TrustQuestion& question) {
      questions_.push_back(question);
      return trusts_;
    });
    // A child widget counts as visible only inside a shown window, and the changed-key test checks
    // that the balloon is visible.
    window_->show();
  }

  [[nodiscard]] std::string File(std::string_view name) const {
    return ConfigFolder::Open().Value().File(name);
  }
  // Loads, adds and saves, so pins already in the file stay. Tests call this with the window
  // already open, so the window has to notice a pin written after it started. A failed ASSERT here
  // leaves only this helper, not the test.
  void Pin(const std::string& endpoint, const Fingerprint& key) const {
    StatusOr<KnownPeers> known = KnownPeers::Load(File(KnownPeers::KnownServersName));
    ASSERT_TRUE(known.IsOk());
    ASSERT_TRUE(known.Value().Pin(endpoint, key).IsOk());
    ASSERT_TRUE(known.Value().Save().IsOk());
  }
  // Reads the file anew, so a test sees what was really saved. `std::nullopt` stands both for an
  // endpoint with no pin and for a file that cannot be loaded.
  [[nodiscard]] std::optional<Fingerprint> Pinned(const std::string& endpoint) const {
    const StatusOr<KnownPeers> known = KnownPeers::Load(File(KnownPeers::KnownServersName));
    return known.IsOk() ? known.Value().Find(endpoint) : std::nullopt;
  }

  QLineEdit& Edit(const char* name) const { return ControlOf<QLineEdit>(*window_, name); }
  QAction& Lock() const { return ControlOf<QAction>(*window_, names::LockButton); }
  // The boxes are filled one after the other, so between the two calls the window sees the new
  // host with the old port.
  void Boxes(const std::string& host, const std::string& port) const {
    Type(*window_, names::HostBox, QString::fromStdString(host));
    Type(*window_, names::PortBox, QString::fromStdString(port));
  }
  // Turns the lock to `on` for the host and port in the boxes, by a click where it is not.
  void LockTo(bool on) const {
    // A click toggles and is also remembered for the host and port, so none is made where the lock
    // already stands right. Call Boxes first, or the choice is kept for the wrong endpoint.
    if (Lock().isChecked() != on) Click(*window_, names::LockButton);
    ASSERT_EQ(Lock().isChecked(), on);
  }
  // Types the boxes again even when they already hold these values, so the lock set before has to
  // survive that. The same button disconnects when clicked while connected.
  void Connect(const std::string& port) const {
    Boxes("127.0.0.1", port);
    Click(*window_, names::ConnectButton);
  }
  bool Connected() const { return ControlOf<QAction>(*window_, names::ConnectButton).isChecked(); }
  // The reason for a failed connect is read from the Host box's accessible description; an empty
  // string means that there is no note.
  QString Note() const { return Edit(names::HostBox).accessibleDescription(); }
  Lines Log() const { return LogOf(*window_); }

  // Opens the Host box's menu and runs `use` on it while it is up, then closes it.
  void WithHostMenu(const std::function<void(QMenu& menu)>& use) const {
    bool shown = false;
    // Queued before the signal is emitted, because the emit returns only once the menu has closed:
    // the timer fires in the menu's own event loop, and closing the menu there lets the emit
    // return. A menu that never opens leaves `shown` false.
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(menu, nullptr);
      EXPECT_EQ(menu->objectName(), QString::fromLatin1(names::HostMenu));
      shown = true;
      use(*menu);
      menu->close();
    });
    emit Edit(names::HostBox).customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(shown);
  }
  static QAction& Entry(QMenu& menu, const char* name) {
    auto* entry = menu.findChild<QAction*>(QString::fromLatin1(name));
    if (entry == nullptr) throw std::runtime_error(std::string("no menu entry ") + name);
    return *entry;
  }

  static std::string Endpoint(const std::string& port) { return "127.0.0.1:" + port; }
  // The complete log after one encrypted connect. Its second line starts with "#", the mark that
  // the plain test counts to show that no such line was written.
  Lines EncryptedConnectLog(const std::string& port, const TestCertificate& server) const {
    return {"Connected to '" + Endpoint(port) + "'",
            "#Encrypted; the Server's key is " + KeyOf(server).Grouped()};
  }

  // The order of the members counts: the variable is set from the folder's path, and as members go
  // in reverse, the window closes while the variable still points at a folder that exists.
  TempDir config_;
  ScopedEnvironment configHome_{"XDG_CONFIG_HOME", config_.Path().string()};
  TestCertificate serverIdentity_ = MakeTestCertificate("server");
  // Carries the same name as `serverIdentity_`, so that only the key can tell the two apart.
  TestCertificate otherIdentity_ = MakeTestCertificate("server");
  std::unique_ptr<ClientWindow> window_;
  std::vector<TrustQuestion> questions_;
  bool trusts_ = true;
  // Declared before the recorder, which is built with a reference to it.
  Lines boxes_;
  ErrorBoxRecorder recorder_{boxes_};
};

TEST_F(ClientEncryptionTest, TheLockIsOnWhereAKeyIsPinnedOrAFoundServerEncryptsAndOffElsewhere) {
  Pin("127.0.0.1:5001", KeyOf(serverIdentity_));
  auto* found = qobject_cast<FoundServersModel*>(Edit(names::HostBox).completer()->model());
  ASSERT_NE(found, nullptr);
  // The first braces are what Remove is given below to find the entry again; the address, the port
  // and the last flag, whether it encrypts, are what the rows below try.
  found->Add({{2, "alice on desk-pc", "local"}, "desk-pc.local", "127.0.0.5", 4443, true});
  found->Add({{2, "bob on laptop", "local"}, "laptop.local", "127.0.0.7", 4443, false});
  struct Case {
    const char* name;
    std::string host;
    std::string port;
    bool on;
  };
  const Case cases[] = {
      {"the boxes as the window opens", "localhost", "4443", false},
      {"a host and port never met", "127.0.0.1", "5002", false},
      {"a host and port whose key is pinned", "127.0.0.1", "5001", true},
      {"the pinned host on another port", "127.0.0.1", "5003", false},
      {"a found Server that encrypts, by its address", "127.0.0.5", "4443", true},
      {"the same by the name it announced", "desk-pc.local", "4443", true},
      {"the same on a port it does not announce", "127.0.0.5", "4444", false},
      {"a found Server that does not encrypt", "127.0.0.7", "4443", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boxes(c.host, c.port);
    EXPECT_EQ(Lock().isChecked(), c.on);
    EXPECT_TRUE(Lock().toolTip().startsWith(
        c.on ? QStringLiteral("Encrypt the connection: on, the next connect is encrypted")
             : QStringLiteral("Encrypt the connection: off, the next connect sends in plain")))
        << Lock().toolTip().toStdString();
  }
  // A Server that goes, or stops saying it encrypts, no longer turns the lock on.
  Boxes("127.0.0.5", "4443");
  // The boxes are left alone here, so the lock has to follow the change in the model by itself.
  found->Remove({2, "alice on desk-pc", "local"});
  EXPECT_FALSE(Lock().isChecked());
}

// Both clicks go against the starting state, so a kept choice cannot be mistaken for it: 5000 has
// no pin and is turned on, 5001 is pinned and is turned off. 5002 is never clicked and stays off.
TEST_F(ClientEncryptionTest, AClickIsKeptForItsHostAndPortFromOneRunToTheNext) {
  Pin("127.0.0.1:5001", KeyOf(serverIdentity_));
  Boxes("127.0.0.1", "5000");
  LockTo(true);
  Boxes("127.0.0.1", "5001");
  LockTo(false);
  Boxes("127.0.0.1", "5002");
  EXPECT_FALSE(Lock().isChecked());
  // Checked while the first window is still open: the choice is written at the click, not at
  // closing.
  EXPECT_TRUE(std::filesystem::exists(File("client.conf")));
  NewWindow();
  struct Case {
    const char* port;
    bool on;
  };
  for (const Case& c : {Case{"5000", true}, Case{"5001", false}, Case{"5002", false}}) {
    SCOPED_TRACE(c.port);
    Boxes("127.0.0.1", c.port);
    EXPECT_EQ(Lock().isChecked(), c.on);
  }
}

TEST_F(ClientEncryptionTest, TheFirstEncryptedConnectAsksAndATrustedServerGetsTheLine) {
  std::string port;
  {
    // The block ends this server before the second one takes the same port.
    OpenSslServer server(serverIdentity_);
    port = server.PortText();
    Boxes("127.0.0.1", port);
    LockTo(true);
    Connect(port);
    // ASSERT, because the lines below index the first question.
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_EQ(questions_[0].name, QStringLiteral("server"));
    EXPECT_EQ(questions_[0].endpoint, QString::fromStdString(Endpoint(port)));
    EXPECT_EQ(questions_[0].key, QString::fromStdString(KeyOf(serverIdentity_).Grouped()));
    ASSERT_TRUE(Connected());
    EXPECT_EQ(Log(), EncryptedConnectLog(port, serverIdentity_));
    EXPECT_EQ(Pinned(Endpoint(port)), KeyOf(serverIdentity_));
    Click(*window_, names::SendLineButton);
    // A message is the word "line" and then the text, each on a line of its own; the strings read
    // back keep the "\r" but not the "\n".
    EXPECT_EQ(server.ReceivedLine(), std::optional<std::string>("line\r"));
    EXPECT_EQ(server.ReceivedLine(), std::optional<std::string>("Test line\r"));
    Click(*window_, names::ConnectButton);
  }
  // The next run knows the Server: the lock is on for it, and nobody is asked.
  OpenSslServer again(serverIdentity_, std::uint16_t(std::stoi(port)));
  // A new window starts with an empty log, so the exact comparison below covers the second connect
  // alone.
  NewWindow();
  Boxes("127.0.0.1", port);
  EXPECT_TRUE(Lock().isChecked());
  Connect(port);
  EXPECT_TRUE(Connected());
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_EQ(Log(), EncryptedConnectLog(port, serverIdentity_));
  EXPECT_EQ(boxes_, Lines());
}

TEST_F(ClientEncryptionTest, AServerThatIsNotTrustedGetsNothingAndTheLogSaysNothing) {
  trusts_ = false;
  OpenSslServer server(serverIdentity_);
  Boxes("127.0.0.1", server.PortText());
  LockTo(true);
  Connect(server.PortText());
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_FALSE(Connected());
  EXPECT_TRUE(Edit(names::HostBox).isEnabled());
  EXPECT_EQ(Log(), Lines());
  // Saying no is the user's choice and not a failure, so neither a note nor an error box appears.
  EXPECT_EQ(Note(), QString());
  EXPECT_EQ(Pinned(Endpoint(server.PortText())), std::nullopt);
  EXPECT_EQ(server.ReceivedUntilClosed(), "");
  EXPECT_EQ(boxes_, Lines());
}

// Only the user's explicit "forget" lets another key be trusted for a host and port.
TEST_F(ClientEncryptionTest, AChangedKeyIsRefusedUntilTheUserForgetsTheOldOne) {
  // The port is picked before any server runs, because the pin has to name it first.
  const std::uint16_t port = FreePort();
  const std::string portText = std::to_string(port);
  Pin(Endpoint(portText), KeyOf(otherIdentity_));
  {
    OpenSslServer server(serverIdentity_, port);
    Boxes("127.0.0.1", portText);
    EXPECT_TRUE(Lock().isChecked());
    Connect(portText);
    EXPECT_FALSE(Connected());
    // A changed key is not put to the user as a question: `trusts_` is true here, so asking would
    // have let the connect through.
    EXPECT_EQ(questions_.size(), 0u);
    EXPECT_EQ(Note(), QString::fromStdString(
                          KeyChangedText("127.0.0.1", portText, KeyOf(serverIdentity_).Grouped())));
    EXPECT_TRUE(ControlOf<QLabel>(*window_, names::HostBalloon).isVisible());
    EXPECT_EQ(Log(), Lines());
    EXPECT_EQ(server.ReceivedUntilClosed(), "");
  }
  WithHostMenu([&](QMenu& menu) {
    QAction& forget = Entry(menu, names::ForgetKeyEntry);
    EXPECT_EQ(forget.text().toStdString(), "Forget the key of " + Endpoint(portText));
    EXPECT_TRUE(forget.isEnabled());
    forget.trigger();
  });
  EXPECT_EQ(Pinned(Endpoint(portText)), std::nullopt);
  // With the pin gone, the starting state would be off, as for any endpoint never met; forgetting
  // has to hold the lock on.
  EXPECT_TRUE(Lock().isChecked()) << "what comes next is to be asked about, not sent in plain";
  WithHostMenu([](QMenu& menu) { EXPECT_FALSE(Entry(menu, names::ForgetKeyEntry).isEnabled()); });

  OpenSslServer server(serverIdentity_, port);
  Connect(portText);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(Connected());
  EXPECT_EQ(Pinned(Endpoint(portText)), KeyOf(serverIdentity_));
}

TEST_F(ClientEncryptionTest, TheHostBoxMenuShowsThisClientsKeyAndCopiesIt) {
  // Loaded from the same folder and under the name "client", so the keys match only if the window
  // and the test share one stored identity.
  const StatusOr<Identity> identity =
      Identity::LoadOrCreate(ConfigFolder::Open().Value(), "client", "unused");
  ASSERT_TRUE(identity.IsOk()) << identity.GetStatus().Message();
  const QString key = QString::fromStdString(identity.Value().GetFingerprint().Grouped());
  QApplication::clipboard()->clear();
  WithHostMenu([&](QMenu& menu) {
    EXPECT_GT(menu.actions().size(), 3) << "the box's own entries come first";
    QAction& own = Entry(menu, names::OwnKeyEntry);
    EXPECT_EQ(own.text(), QStringLiteral("This Client's key: ") + key);
    own.trigger();
  });
  EXPECT_EQ(QApplication::clipboard()->text(), key);
}

// A peer that is no TLS server is named as such, and with the lock off it gets the plain
// bytes of today.
TEST_F(ClientEncryptionTest, APlainServerIsNoEncryptedServerAndTheLockOffSendsItPlain) {
  LoopbackServer server;
  // Keeps the wait for a handshake that never comes short; the note below quotes this limit.
  window_->SetConnectLimit(300ms);
  Boxes("127.0.0.1", server.PortText());
  LockTo(true);
  Connect(server.PortText());
  EXPECT_FALSE(Connected());
  EXPECT_EQ(Note().toStdString(), "No encrypted server at " + Endpoint(server.PortText()) +
                                      ": it did not answer the handshake (no answer within 300 "
                                      "ms); turn the lock off to send in plain");
  EXPECT_EQ(Log(), Lines());
  // The refused connection is taken first, so that the next Accept gets the plain one.
  UniqueFd refused = server.Accept();
  ASSERT_TRUE(refused.Valid());
  // Not compared with an empty string, since the start of the handshake may well have arrived;
  // only the message must be absent.
  EXPECT_EQ(ReadAll(refused.Get()).find("line\r\n"), std::string::npos);

  LockTo(false);
  Connect(server.PortText());
  ASSERT_TRUE(Connected());
  UniqueFd plain = server.Accept();
  ASSERT_TRUE(plain.Valid());
  Click(*window_, names::SendLineButton);
  // Disconnects, which lets ReadAll come to an end and puts the last line in the log.
  Click(*window_, names::ConnectButton);
  EXPECT_EQ(ReadAll(plain.Get()), LineMessage("Test line"));
  const Lines log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Connected to '" + Endpoint(server.PortText()) + "'");
  EXPECT_EQ(log.back(), "Disconnected from '" + Endpoint(server.PortText()) + "'");
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("#"); }),
            0);
}

// The key is never replaced: the encrypted connect says why it cannot be, and plain works.
TEST_F(ClientEncryptionTest, AKeyThatCannotBeUsedIsAnErrorAtTheEncryptedConnectOnly) {
  const std::string keyFile = File("client.key");
  // The window is closed before the key file is overwritten, so the next one meets the bad key
  // from its start.
  window_.reset();
  WriteFile(keyFile, "not a key\n");
  std::filesystem::permissions(
      keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  NewWindow();
  LoopbackServer server;
  Boxes("127.0.0.1", server.PortText());
  LockTo(true);
  Connect(server.PortText());
  EXPECT_FALSE(Connected());
  // Exactly one box: opening the window with the bad key raised none, only the encrypted connect
  // did.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].starts_with("This Client has no key it can encrypt with: ")) << boxes_[0];
  EXPECT_TRUE(boxes_[0].find(keyFile) != std::string::npos) << boxes_[0];
  WithHostMenu([](QMenu& menu) {
    QAction& own = Entry(menu, names::OwnKeyEntry);
    EXPECT_FALSE(own.isEnabled());
    EXPECT_TRUE(own.text().startsWith(QStringLiteral("This Client has no key: ")));
  });

  LockTo(false);
  Connect(server.PortText());
  EXPECT_TRUE(Connected());
  EXPECT_EQ(ReadFile(keyFile), "not a key\n");
}

// Whether a host and port is pinned cannot be told: it is not sent to in plain on a guess.
TEST_F(ClientEncryptionTest, PinsThatCannotBeReadKeepTheLockOnAndTheConnectSaysWhy) {
  // A folder in the file's place makes reading fail, whereas a file that is merely absent means no
  // pins and a lock that starts off.
  std::filesystem::create_directory(File(KnownPeers::KnownServersName));
  LoopbackServer server;
  Boxes("127.0.0.1", server.PortText());
  EXPECT_TRUE(Lock().isChecked());
  Connect(server.PortText());
  EXPECT_FALSE(Connected());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].starts_with("The keys of the Servers trusted before cannot be read"))
      << boxes_[0];
  // The user's own click still overrides the lock, and the plain connect then goes through
  // although the pins stay unreadable.
  LockTo(false);
  Connect(server.PortText());
  EXPECT_TRUE(Connected());
}

}  // namespace
