/*
 * Starts ServerCredentials in a temporary settings folder and checks which parts it ends up with
 * and which problems it reports. One test lets a first start fill the folder, changes something
 * there, and starts again; the other compares the keys of two starts in the same folder. Both
 * point XDG_CONFIG_HOME at the temporary folder before the first start, since that is where the
 * settings folder is looked for.
 */
#include "server/core/server_credentials.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificate.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// What the Server has of its credentials after a start in a settings folder prepared so.
struct Had {
  bool folder = false;
  bool tls = false;
  bool ownKey = false;
  bool trusted = false;
  bool operator==(const Had&) const = default;
};

// GoogleTest prints a failed comparison through this, for example {folder 1, tls 0, own key 0,
// trusted 1} for a key that others may read.
std::ostream& operator<<(std::ostream& out, const Had& had) {
  return out << "{folder " << had.folder << ", tls " << had.tls << ", own key " << had.ownKey
             << ", trusted " << had.trusted << "}";
}

// The values must follow the order of Had's fields: all four are bool, so a swapped pair would
// still compile.
Had HadOf(const ServerCredentials& credentials) {
  return {credentials.Folder().has_value(), credentials.Tls() != nullptr,
          credentials.OwnKey().has_value(), credentials.Trusted() != nullptr};
}

// Each case prepares the folder line-transfer/ below XDG_CONFIG_HOME (or what is in its way)
// and gives the lines the start logs, with the folder's path for "<folder>".
TEST(ServerCredentialsTest, SaysWhatItCannotHaveAndGoesOnWithTheRest) {
  const TempDir home;
  const std::string folder = (home.Path() / "line-transfer").string();
  const std::string key = folder + "/server.key";
  const std::string trusted = folder + "/trusted-clients";
  const std::string encrypted = "; encrypted connections are refused until it is mended";
  const std::string asked =
      "; every encrypted sender is asked about, and none can be trusted always until it is "
      "mended";
  const auto chmod = [](const std::string& path, mode_t mode) { ::chmod(path.c_str(), mode); };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Lines problems;
    Had had;
  };
  const Case cases[] = {
      {"a first start", [] {}, {}, {true, true, true, true}},
      {"a key others may read",
       [&] { chmod(key, 0644); },
       {"#Cannot use the key \"" + key +
        "\": its permissions 0644 let users other than its owner read or change it; it must be "
        "readable by its owner alone (chmod 600)" +
        encrypted},
       {true, false, false, true}},
      {"a folder in place of the trusted senders",
       [&] { fs::create_directory(trusted); },
       {"#Cannot read \"" + trusted + "\": it is not a regular file" + asked},
       {true, true, true, false}},
      {"trusted senders with lines that are not",
       [&] {
         // The fingerprint of a real key makes the sender line well formed. With the "# kept" line
         // also accepted, just the last two of the four lines count, hence "2 lines" below, and
         // the list itself stays in use.
         const Fingerprint sender =
             Fingerprint::OfKey(MakeTestCertificate("sender").key.get()).Value();
         WriteFile(trusted, "# kept\nsender " + sender.Text() + "\nnot a sender\nnor this\n");
       },
       {"#2 lines of \"" + trusted + "\" trust no sender: they do not read as a name and a key"},
       {true, true, true, true}},
      {"a file in place of the settings folder",
       [&] {
         // The first start left a folder here, and a file can't be written at its path until it is
         // gone.
         fs::remove_all(folder);
         WriteFile(folder, "in the way");
       },
       {"#Cannot make the settings folder \"" + folder + "\": Not a directory" + encrypted},
       {false, false, false, false}},
  };
  const ScopedEnvironment config("XDG_CONFIG_HOME", home.Path().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left, be it a folder or a plain file, so that no case depends on
    // another.
    fs::remove_all(folder);
    // The first start makes the key that a case may spoil.
    { const ServerCredentials first("desk-pc"); }
    // Runs between the two starts, so the second one meets the changed folder.
    c.prepare();
    const ServerCredentials credentials("desk-pc");
    EXPECT_EQ(credentials.Problems(), c.problems);
    EXPECT_EQ(HadOf(credentials), c.had);
  }
}

// The key is made once and kept, for its owner alone; later starts are known by the same key.
TEST(ServerCredentialsTest, AKeyMadeOnTheFirstStartIsTheKeyOfEveryLaterOne) {
  const TempDir home;
  const ScopedEnvironment config("XDG_CONFIG_HOME", home.Path().string());
  const ServerCredentials first("desk-pc");
  ASSERT_TRUE(first.OwnKey());
  // A different name shows that the key comes from the folder and not from the name.
  const ServerCredentials second("another name");
  ASSERT_TRUE(second.OwnKey());
  EXPECT_EQ(*second.OwnKey(), *first.OwnKey());
  const fs::perms mode = fs::status(home.Path() / "line-transfer" / "server.key").permissions();
  // Equality rather than a mask: exactly 0600, so one more bit for group or others fails.
  EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(second.Tls()->GetSide(), TlsContext::Side::Server);
}

}  // namespace
