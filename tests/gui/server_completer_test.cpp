// The host box's list of found Servers, without a daemon: entries put into its model as the
// browser would, then chosen as a user does, with the keyboard and with the mouse. The
// addresses are loopback ones, so that a choice that connected by mistake stays on this machine.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QTest>

#include "client/client_window.h"
#include "client/found_servers_model.h"
#include "common/ui/control_names.h"
#include "tests/support/window_probe.h"

namespace {

namespace names = control_name::client;

const FoundServer Alice{{2, "alice on desk-pc", "local"}, "desk-pc.local", "127.0.0.5", 4443};
const FoundServer Bob{{2, "bob on laptop", "local"}, "laptop.local", "127.0.0.7", 5000};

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
    servers_->Add(Bob);
    servers_->Add(Alice);
  }

  QLineEdit& Box(const char* name) {
    return *window_.findChild<QLineEdit*>(QString::fromLatin1(name));
  }
  QAbstractItemView& List() { return *host_.completer()->popup(); }
  QString Row(int row, int role = Qt::DisplayRole) {
    return servers_->index(row, 0).data(role).toString();
  }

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
  FoundServer moved = Alice;
  moved.port = 4500;
  servers_->Add(moved);
  ASSERT_EQ(servers_->rowCount(), 2);
  EXPECT_EQ(Row(0, FoundServersModel::PortRole), QStringLiteral("4500"));

  // The same name on another interface is another announcement.
  FoundServer elsewhere = Bob;
  elsewhere.key.interface = 3;
  servers_->Add(elsewhere);
  EXPECT_EQ(servers_->rowCount(), 3);
  servers_->Remove(Bob.key);
  servers_->Remove(Bob.key);
  ASSERT_EQ(servers_->rowCount(), 2);
  EXPECT_EQ(Row(1, FoundServersModel::AddressRole), QStringLiteral("127.0.0.7"));
}

TEST_F(ServerCompleterTest, ChoosingFillsHostWithTheAddressAndPortWithThePort) {
  const struct {
    const char* name;
    std::function<void(ServerCompleterTest&)> choose;
    const char* host;
    const char* port;
  } cases[] = {
      {"Down lists every server, Down and Return take the first",
       [](ServerCompleterTest& t) {
         QTest::keyClick(&t.host_, Qt::Key_Down);
         ASSERT_TRUE(t.List().isVisible());
         EXPECT_EQ(t.host_.completer()->completionCount(), 2);
         QTest::keyClick(&t.List(), Qt::Key_Down);
         QTest::keyClick(&t.List(), Qt::Key_Return);
       },
       "127.0.0.5", "4443"},
      {"typing part of a host name lists only the servers it matches",
       [](ServerCompleterTest& t) {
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
         const QRect row = list.visualRect(list.model()->index(1, 0));
         QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row.center());
       },
       "127.0.0.7", "5000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.setText(QStringLiteral("localhost"));
    Box(names::PortBox).setText(QStringLiteral("4443"));
    c.choose(*this);
    EXPECT_FALSE(List().isVisible());
    EXPECT_EQ(host_.text(), QString::fromLatin1(c.host));
    EXPECT_EQ(Box(names::PortBox).text(), QString::fromLatin1(c.port));
  }
  // Choosing is not connecting: Return in the list takes the entry and goes no further.
  EXPECT_EQ(LogOf(window_), Lines{});
}

TEST_F(ServerCompleterTest, WithNoServerFoundDownAndTypingChangeNothing) {
  servers_->Remove(Alice.key);
  servers_->Remove(Bob.key);
  QTest::keyClick(&host_, Qt::Key_Down);
  QTest::keyClicks(&host_, "x");
  EXPECT_FALSE(List().isVisible());
  EXPECT_EQ(host_.text(), QStringLiteral("localhostx"));
}

}  // namespace
