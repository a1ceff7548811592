// The host box's list of found Servers, without a daemon: entries put into its model as the
// browser would, then chosen as a user does, with the keyboard and with the mouse, and marked
// with what the Client knows of them, what they say and who else goes by their names. The
// addresses are loopback ones, so that a choice that connected by mistake stays on this machine.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

#include "client/client_window.h"
#include "client/found_servers_model.h"
#include "common/ui/control_names.h"
#include "tests/support/window_probe.h"

namespace {

namespace names = control_name::client;

// The first braces are the key: interface number, announced name and a third part that is "local"
// in every entry here. Host name, address and port follow. The encrypts field is not set, and the
// rows expected for these two entries carry no encrypts mark.
const FoundServer Alice{{2, "alice on desk-pc", "local"}, "desk-pc.local", "127.0.0.5", 4443};
const FoundServer Bob{{2, "bob on laptop", "local"}, "laptop.local", "127.0.0.7", 5000};
// Another machine that announces Alice's name on another interface.
const FoundServer Impostor{{3, "alice on desk-pc", "local"}, "evil.local", "127.0.0.66", 4443};

// Works on its own copy, so the shared constants stay as they are. The key is untouched, which is
// why adding the result replaces the row of the plain entry.
FoundServer Encrypting(FoundServer server) {
  server.encrypts = true;
  return server;
}

FoundServer At(FoundServer server, int interface, std::string address, std::uint16_t port) {
  server.key.interface = interface;
  server.address = std::move(address);
  server.port = port;
  return server;
}

// Gives an entry another name, interface and address and leaves its host name and port alone. The
// rest of the work is left to At.
FoundServer Named(FoundServer server, int interface, std::string name, std::string address) {
  server.key.name = std::move(name);
  // The port is copied out first because the next line moves server into a call that also needs
  // the port, and the order in which call arguments are evaluated is not fixed.
  const std::uint16_t port = server.port;
  return At(std::move(server), interface, std::move(address), port);
}

// The Client knows the key of the Server at that host and port only.
FoundServersModel::KnownTest KnowsOnly(std::string host, std::uint16_t port) {
  return [host, port](const std::string& asked, std::uint16_t askedPort) {
    return asked == host && askedPort == port;
  };
}

std::vector<QString> Shown(const FoundServersModel& servers) {
  std::vector<QString> rows;
  // Reads the rows through the model's own index and display role, so the result has the text and
  // the order a view would get.
  for (int row = 0; row < servers.rowCount(); ++row)
    rows.push_back(servers.index(row, 0).data().toString());
  return rows;
}

// Whether one of the model's dataChanged signals took in the row, so that the list showed it
// anew.
bool Told(const QSignalSpy& changes, int row) {
  // The first two arguments of dataChanged are the top left and bottom right index of the changed
  // block, both included. A signal for rows 0 to 2 therefore counts for row 1 as well.
  for (const QList<QVariant>& change : changes)
    if (change[0].toModelIndex().row() <= row && row <= change[1].toModelIndex().row()) return true;
  return false;
}

// Public, for the table's choosers.
class ServerCompleterTest : public ::testing::Test {
public:
  void SetUp() override {
    window_.show();
    // The box takes a chosen entry only while it has the focus, as it has when a user types.
    QApplication::setActiveWindow(&window_);
    host_.setFocus();
    ASSERT_TRUE(host_.hasFocus());
    ASSERT_TRUE(servers_);
    // Bob goes in before Alice on purpose: the tests expect Alice in row 0, so the order must come
    // from the names and not from the order of adding.
    servers_->Add(Bob);
    servers_->Add(Alice);
  }

  // The name must be the object name of a line edit somewhere under window_, because the pointer
  // found is dereferenced as it is.
  QLineEdit& Box(const char* name) {
    return *window_.findChild<QLineEdit*>(QString::fromLatin1(name));
  }
  // The popup's model holds only the entries that match what was typed, so its row numbers can
  // differ from those of servers_, which Row reads.
  QAbstractItemView& List() { return *host_.completer()->popup(); }
  QString Row(int row, int role = Qt::DisplayRole) {
    return servers_->index(row, 0).data(role).toString();
  }

  // The order of these members matters: host_ is looked up in window_, and servers_ is taken from
  // the completer of host_. The cast gives null for a model of another type, which SetUp checks
  // before any use.
  ClientWindow window_;
  QLineEdit& host_ = Box(names::HostBox);
  FoundServersModel* servers_ = qobject_cast<FoundServersModel*>(host_.completer()->model());
};

TEST_F(ServerCompleterTest, RowsShowNameHostAndAddressInNameOrderAndReadAsASentence) {
  ASSERT_EQ(servers_->rowCount(), 2);
  EXPECT_EQ(Row(0), QStringLiteral("alice on desk-pc (desk-pc.local, 127.0.0.5:4443)"));
  EXPECT_EQ(Row(1), QStringLiteral("bob on laptop (laptop.local, 127.0.0.7:5000)"));
  EXPECT_EQ(Row(0, Qt::AccessibleTextRole),
            QStringLiteral("alice on desk-pc, on desk-pc.local, address 127.0.0.5, port 4443"));
  EXPECT_FALSE(List().accessibleName().isEmpty());
}

TEST_F(ServerCompleterTest, AServerFoundAgainReplacesItsRowAndAWithdrawnOneLeaves) {
  // Only the port differs, so the key is still Alice's and Add must replace her row: the count
  // stays at 2.
  FoundServer moved = Alice;
  moved.port = 4500;
  servers_->Add(moved);
  ASSERT_EQ(servers_->rowCount(), 2);
  EXPECT_EQ(Row(0, FoundServersModel::PortRole), QStringLiteral("4500"));

  // The same name on another interface is another announcement.
  FoundServer elsewhere = Bob;
  // The interface is part of the key, so this entry gets a row beside Bob's instead of replacing
  // it.
  elsewhere.key.interface = 3;
  servers_->Add(elsewhere);
  EXPECT_EQ(servers_->rowCount(), 3);
  servers_->Remove(Bob.key);
  // Removing a key that is already gone must change nothing: two calls take the count from 3 to 2,
  // not to 1.
  servers_->Remove(Bob.key);
  ASSERT_EQ(servers_->rowCount(), 2);
  EXPECT_EQ(Row(1, FoundServersModel::AddressRole), QStringLiteral("127.0.0.7"));
}

TEST_F(ServerCompleterTest, ChoosingFillsHostWithTheAddressAndPortWithThePort) {
  const struct {
    const char* name;
    // Each step gets the fixture as a parameter, since a lambda in this table has no test object
    // to capture from. That is why the members it uses are public.
    std::function<void(ServerCompleterTest&)> choose;
    const char* host;
    const char* port;
  } cases[] = {
      {"Down lists every server, Down and Return take the first",
       [](ServerCompleterTest& t) {
         QTest::keyClick(&t.host_, Qt::Key_Down);
         ASSERT_TRUE(t.List().isVisible());
         // Both entries are listed although the box holds "localhost", which neither of them
         // contains: Down does not filter by the text.
         EXPECT_EQ(t.host_.completer()->completionCount(), 2);
         // This Down has to land on Alice in the first row. If the list opened with a row already
         // current, it would move on to Bob.
         QTest::keyClick(&t.List(), Qt::Key_Down);
         QTest::keyClick(&t.List(), Qt::Key_Return);
       },
       "127.0.0.5", "4443"},
      {"typing part of a host name lists only the servers it matches",
       [](ServerCompleterTest& t) {
         // Without clearing, the keys would be added to "localhost" and match nothing. "LAP" then
         // has to find "laptop" in another case and in the middle of the entry.
         t.host_.clear();
         QTest::keyClicks(&t.host_, "LAP");
         ASSERT_TRUE(t.List().isVisible());
         EXPECT_EQ(t.host_.completer()->completionCount(), 1);
         QTest::keyClick(&t.List(), Qt::Key_Down);
         QTest::keyClick(&t.List(), Qt::Key_Return);
       },
       "127.0.0.7", "5000"},
      {"a click on the second entry",
       [](ServerCompleterTest& t) {
         QTest::keyClick(&t.host_, Qt::Key_Down);
         QAbstractItemView& list = t.List();
         // The index comes from the list's own model, as visualRect takes only that, and the
         // rectangle is in the coordinates of the viewport, which is therefore what gets the
         // click.
         const QRect row = list.visualRect(list.model()->index(1, 0));
         QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row.center());
       },
       "127.0.0.7", "5000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case runs in the same window, so both boxes are put back first. Text set by setText
    // does not count as typed and opens no list.
    host_.setText(QStringLiteral("localhost"));
    Box(names::PortBox).setText(QStringLiteral("4443"));
    // A failed ASSERT inside the step leaves only the lambda, so the checks below still run for
    // that case.
    c.choose(*this);
    EXPECT_FALSE(List().isVisible());
    EXPECT_EQ(host_.text(), QString::fromLatin1(c.host));
    EXPECT_EQ(Box(names::PortBox).text(), QString::fromLatin1(c.port));
  }
  // Choosing is not connecting: Return in the list takes the entry and goes no further.
  EXPECT_EQ(LogOf(window_), Lines{});
}

TEST(FoundServersModelTest, MarksSayWhatIsKnownWhatAServerSaysAndWhoElseHasItsName) {
  const QString alice = QStringLiteral("alice on desk-pc (desk-pc.local, 127.0.0.5:4443)");
  const QString bob = QStringLiteral("bob on laptop (laptop.local, 127.0.0.7:5000)");
  const QString impostor = QStringLiteral("alice on desk-pc (evil.local, 127.0.0.66:4443)");
  const struct {
    const char* name;
    // Entries are added in this order, while rows gives the order expected from the model; several
    // cases differ in the two.
    std::vector<FoundServer> found;
    // A null function means that SetKnown is not called at all, and then no row may be marked as
    // known.
    FoundServersModel::KnownTest known;
    std::vector<QString> rows;
  } cases[] = {
      {"no marks: the entries as they were", {Bob, Alice}, nullptr, {alice, bob}},
      {"known by the address and port",
       {Bob, Alice},
       KnowsOnly("127.0.0.5", 4443),
       {alice + " · known", bob}},
      {"another port of a known address is not known",
       {Alice},
       KnowsOnly("127.0.0.5", 4444),
       {alice}},
      {"the host name it announced does not make it known",
       {Alice},
       KnowsOnly("desk-pc.local", 4443),
       {alice}},
      {"it says it encrypts", {Encrypting(Alice), Bob}, nullptr, {alice + " · encrypts", bob}},
      {"known and encrypts",
       {Encrypting(Alice)},
       KnowsOnly("127.0.0.5", 4443),
       {alice + " · known · encrypts"}},
      {"a namesake elsewhere: each names the other's place, in the order of their addresses",
       {Impostor, Bob, Alice},
       KnowsOnly("127.0.0.5", 4443),
       {alice + " · known · same name also at 127.0.0.66:4443",
        impostor + " · same name also at 127.0.0.5:4443", bob}},
      {"names that read the same in another case and form are namesakes",
       {Alice, Named(Alice, 2, "\xEF\xBC\xA1LICE on Desk-PC", "127.0.0.66")},
       nullptr,
       {alice + " · same name also at 127.0.0.66:4443",
        QStringLiteral("\uFF21LICE on Desk-PC (desk-pc.local, 127.0.0.66:4443) · same name also "
                       "at 127.0.0.5:4443")}},
      {"the same place on another interface is no namesake",
       {Alice, At(Alice, 3, "127.0.0.5", 4443)},
       nullptr,
       {alice, alice}},
      {"another port of the same address is another place",
       {Alice, At(Alice, 3, "127.0.0.5", 4500)},
       nullptr,
       {alice + " · same name also at 127.0.0.5:4500",
        QStringLiteral("alice on desk-pc (desk-pc.local, 127.0.0.5:4500) · same name also at "
                       "127.0.0.5:4443")}},
      {"of many namesakes two are named, the rest counted as more",
       {Alice, At(Impostor, 3, "127.0.0.61", 4443), At(Impostor, 4, "127.0.0.62", 4443),
        At(Impostor, 5, "127.0.0.63", 4443)},
       nullptr,
       {alice + " · same name also at 127.0.0.61:4443, 127.0.0.62:4443 and more",
        QStringLiteral("alice on desk-pc (evil.local, 127.0.0.61:4443) · same name also at "
                       "127.0.0.5:4443, 127.0.0.62:4443 and more"),
        QStringLiteral("alice on desk-pc (evil.local, 127.0.0.62:4443) · same name also at "
                       "127.0.0.5:4443, 127.0.0.61:4443 and more"),
        QStringLiteral("alice on desk-pc (evil.local, 127.0.0.63:4443) · same name also at "
                       "127.0.0.5:4443, 127.0.0.61:4443 and more")}},
      {"a name with placeholders in it shows as it is",
       {Named(Bob, 2, "%2 on %1", "127.0.0.7")},
       nullptr,
       {QStringLiteral("%2 on %1 (laptop.local, 127.0.0.7:5000)")}},
      {"a name that spells out marks of its own does not pass for marked",
       {Named(Bob, 2, "bob \u00B7 known \u2022 encrypts \u30FB x", "127.0.0.7")},
       nullptr,
       {QStringLiteral("bob . known . encrypts . x (laptop.local, 127.0.0.7:5000)")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FoundServersModel servers;
    if (c.known) servers.SetKnown(c.known);
    for (const FoundServer& server : c.found) servers.Add(server);
    EXPECT_EQ(Shown(servers), c.rows);
  }
}

// The marks are read aloud and explained in the entry's tooltip too; what the user types is
// matched against the entry without them, so that typing an address lists only the Server
// that is there, not every namesake that names it.
TEST_F(ServerCompleterTest, MarksAreReadAloudAndExplainedButNotMatched) {
  servers_->SetKnown(KnowsOnly("127.0.0.5", 4443));
  // Has the same key as the Alice from SetUp and replaces her, while Impostor's interface 3 makes
  // a new row. The rows are then Alice, Impostor, Bob, which puts Bob in row 2.
  servers_->Add(Encrypting(Alice));
  servers_->Add(Impostor);
  EXPECT_EQ(Row(0, Qt::AccessibleTextRole),
            QStringLiteral("alice on desk-pc, on desk-pc.local, address 127.0.0.5, port 4443, "
                           "known, says it encrypts, the same name also at 127.0.0.66:4443"));
  EXPECT_EQ(Row(0, Qt::ToolTipRole),
            QStringLiteral("Connect to 127.0.0.5:4443\n"
                           "Its key is known: a connection checks that it is still the same\n"
                           "It says it takes encrypted connections\n"
                           "The same name is announced at 127.0.0.66:4443 too: only a known key "
                           "tells them apart"));
  EXPECT_EQ(Row(2, Qt::ToolTipRole), QStringLiteral("Connect to 127.0.0.7:5000"));

  host_.clear();
  // Alice's row shows this address too, in her namesake mark. Matching against the displayed text
  // would list two entries instead of one.
  QTest::keyClicks(&host_, "127.0.0.66");
  ASSERT_TRUE(List().isVisible());
  ASSERT_EQ(host_.completer()->completionCount(), 1);
  EXPECT_EQ(List().model()->index(0, 0).data().toString(),
            QStringLiteral("alice on desk-pc (evil.local, 127.0.0.66:4443) · same name also at "
                           "127.0.0.5:4443"));
}

// A row's marks change with what happens beside it: a namesake that comes or goes, a key
// pinned or forgotten, a TXT record that changes. Each time the list is told of the rows
// whose text changed.
TEST_F(ServerCompleterTest, MarksFollowNamesakesKnownKeysAndWhatTheServerSays) {
  QSignalSpy changes(servers_, &QAbstractItemModel::dataChanged);
  const QString alice = QStringLiteral("alice on desk-pc (desk-pc.local, 127.0.0.5:4443)");
  const struct {
    const char* name;
    // The steps build on one another and must keep their order. The moved namesake still has
    // Impostor's key, so Add replaces it and Remove(Impostor.key) takes it away; the known test
    // set later stays in force when Alice is added again.
    std::function<void(FoundServersModel&)> change;
    QString aliceShows;
  } steps[] = {
      {"a namesake comes", [](FoundServersModel& m) { m.Add(Impostor); },
       alice + " · same name also at 127.0.0.66:4443"},
      {"it moves", [](FoundServersModel& m) { m.Add(At(Impostor, 3, "127.0.0.67", 4443)); },
       alice + " · same name also at 127.0.0.67:4443"},
      {"it goes", [](FoundServersModel& m) { m.Remove(Impostor.key); }, alice},
      {"the key is pinned", [](FoundServersModel& m) { m.SetKnown(KnowsOnly("127.0.0.5", 4443)); },
       alice + " · known"},
      {"the TXT record says it encrypts", [](FoundServersModel& m) { m.Add(Encrypting(Alice)); },
       alice + " · known · encrypts"},
      {"the key is forgotten", [](FoundServersModel& m) { m.SetKnown(KnowsOnly("", 0)); },
       alice + " · encrypts"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Drops the signals of the step before, so that Told can be satisfied only by this change.
    changes.clear();
    step.change(*servers_);
    EXPECT_EQ(Row(0), step.aliceShows);
    EXPECT_TRUE(Told(changes, 0));
  }
  EXPECT_EQ(Row(1), QStringLiteral("bob on laptop (laptop.local, 127.0.0.7:5000)"));
}

TEST_F(ServerCompleterTest, TheLockAsksWhetherAServerFoundThereSaysItEncrypts) {
  servers_->Add(Encrypting(Alice));
  servers_->Add(At(Encrypting(Bob), 3, "127.0.0.8", 5000));
  const struct {
    const char* name;
    const char* address;
    std::uint16_t port;
    bool encrypts;
  } cases[] = {
      {"a Server that says so", "127.0.0.5", 4443, true},
      {"another port of its address", "127.0.0.5", 4444, false},
      {"a Server that does not say so", "127.0.0.7", 5000, false},
      {"its namesake that says so, elsewhere", "127.0.0.8", 5000, true},
      {"an address where none was found", "127.0.0.9", 4443, false},
      {"the host name it announced, as typed", "desk-pc.local", 4443, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(servers_->SaysItEncrypts(QString::fromLatin1(c.address), c.port), c.encrypts);
  }
}

TEST_F(ServerCompleterTest, WithNoServerFoundDownAndTypingChangeNothing) {
  // Empties the model that SetUp filled, which leaves the completer with nothing to offer.
  servers_->Remove(Alice.key);
  servers_->Remove(Bob.key);
  QTest::keyClick(&host_, Qt::Key_Down);
  QTest::keyClicks(&host_, "x");
  EXPECT_FALSE(List().isVisible());
  // The box starts out with "localhost" and the typed x lands at its end, so neither key was
  // swallowed by a list or altered the text otherwise.
  EXPECT_EQ(host_.text(), QStringLiteral("localhostx"));
}

}  // namespace
