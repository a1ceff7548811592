// Where the programs keep their identity and the peers they pinned: the XDG place, else below
// $HOME, made for the user alone where it is missing.
#include "common/core/config_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_environment.h"
#include "tests/support/status_print.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// XDG_CONFIG_HOME is used only when it is an absolute path, as the XDG rules say; otherwise
// the folder is below $HOME. Every folder made on the way is the user's alone.
TEST(ConfigFolderTest, IsBelowAnAbsoluteXdgConfigHomeElseBelowHome) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;  // below the test's root where it starts with "/"
    std::string expected;            // below the root
    std::vector<std::string> made;   // the folders made, below the root
  };
  const Case cases[] = {
      {"set", "/config", "config/line-transfer", {"config", "config/line-transfer"}},
      {"set, with dots and a trailing slash",
       "/config/../cfg/",
       "cfg/line-transfer",
       {"cfg", "cfg/line-transfer"}},
      {"unset",
       std::nullopt,
       "home/.config/line-transfer",
       {"home", "home/.config", "home/.config/line-transfer"}},
      {"empty",
       "",
       "home/.config/line-transfer",
       {"home", "home/.config", "home/.config/line-transfer"}},
      {"relative",
       "config",
       "home/.config/line-transfer",
       {"home", "home/.config", "home/.config/line-transfer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string base = root.Path().string();
    std::optional<std::string> xdg = c.xdg;
    if (xdg && xdg->starts_with("/")) *xdg = base + *xdg;
    const ScopedEnvironment home("HOME", base + "/home");
    const ScopedEnvironment config("XDG_CONFIG_HOME", xdg);

    const StatusOr<ConfigFolder> folder = ConfigFolder::Open();
    ASSERT_EQ(folder.GetStatus(), Status());
    EXPECT_EQ(folder.Value().Path(), base + "/" + c.expected);
    EXPECT_EQ(folder.Value().File("client.key"), base + "/" + c.expected + "/client.key");
    for (const std::string& made : c.made) EXPECT_EQ(ModeOf(root.Path() / made), 0700u) << made;
  }
}

// A folder already there is the user's: its mode stays as it is.
TEST(ConfigFolderTest, LeavesFoldersThatAreThereAsTheyAre) {
  TempDir root;
  fs::create_directory(root.Path() / "config");
  ::chmod((root.Path() / "config").c_str(), 0755);
  const StatusOr<ConfigFolder> first = ConfigFolder::At((root.Path() / "config").string());
  ASSERT_EQ(first.GetStatus(), Status());
  EXPECT_EQ(ModeOf(root.Path() / "config"), 0755u);
  EXPECT_EQ(first.Value().Path(), (root.Path() / "config").string());

  const StatusOr<ConfigFolder> again = ConfigFolder::At((root.Path() / "config").string());
  ASSERT_EQ(again.GetStatus(), Status());
}

TEST(ConfigFolderTest, SaysWhyThereIsNoFolder) {
  TempDir root;
  const std::string base = root.Path().string();
  WriteFile(root.Path() / "file", "");
  fs::create_directory(root.Path() / "taken");
  WriteFile(root.Path() / "taken" / "line-transfer", "");
  struct Case {
    const char* name;
    std::optional<std::string> home, xdg;
    Status expected;
  };
  const Case cases[] = {
      {"neither variable usable", "home", "",
       Status::Refused("Cannot find a folder for the settings: neither XDG_CONFIG_HOME nor HOME "
                       "is an absolute path")},
      {"neither variable set", std::nullopt, std::nullopt,
       Status::Refused("Cannot find a folder for the settings: neither XDG_CONFIG_HOME nor HOME "
                       "is an absolute path")},
      {"a file on the way", std::nullopt, base + "/file/config",
       Status::FromErrno(
           ENOTDIR, "Cannot make the settings folder \"" + base + "/file/config/line-transfer\"")},
      {"a file in its place", std::nullopt, base + "/taken",
       Status::FromErrno(ENOTDIR,
                         "Cannot make the settings folder \"" + base + "/taken/line-transfer\"")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedEnvironment home("HOME", c.home);
    const ScopedEnvironment config("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(ConfigFolder::Open().GetStatus(), c.expected);
  }
  EXPECT_EQ(ConfigFolder::At("relative/path").GetStatus(),
            Status::Refused("The settings folder \"relative/path\" is not an absolute path"));
}

}  // namespace
