// Where received files land: the download directory as it was opened when the Server started,
// whatever is done to its path later, and what a complete file takes over from the one it
// replaces.
#include "server/core/download_directory.h"
#include "server/core/download_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/core/system_error.h"
#include "tests/support/session_fixture.h"

namespace {

namespace fs = std::filesystem;

Lines StoredLog(SessionRun& run, const std::string& name, const std::string& content) {
  return SessionLog(run.Peer(), {ReceivedFileLog(name, std::to_string(content.size()))});
}

// A local user who swaps a link in for downloads/ while the Server runs leads nothing
// elsewhere: files still land in the directory the Server opened, wherever it was moved. One
// that was a link when the Server started is the user's choice, and is followed.
TEST_F(SessionTest, StoresWhereTheDirectoryWasWhenItWasOpened) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&root)> beforeOpen, afterOpen;
    fs::path landsIn;  // below the root
  };
  const Case cases[] = {
      {"a link swapped in while it runs", [](const fs::path&) {},
       [](const fs::path& root) {
         fs::rename(root / "downloads", root / "moved");
         fs::create_directory(root / "elsewhere");
         fs::create_directory_symlink(root / "elsewhere", root / "downloads");
       },
       "moved"},
      {"a link already there at the start",
       [](const fs::path& root) {
         fs::create_directory(root / "real");
         fs::create_directory_symlink(root / "real", root / "downloads");
       },
       [](const fs::path&) {}, "real"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const fs::path root = scratch.Path();
    c.beforeOpen(root);
    if (!fs::exists(root / "downloads")) fs::create_directory(root / "downloads");
    settings.downloads = OpenedDownloads(root / "downloads");
    c.afterOpen(root);
    SessionRun run(settings, registry);
    run.Send(FileMessage("x.txt", "content"));
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(), StoredLog(run, "x.txt", "content"));
    EXPECT_EQ(ReadFile(root / c.landsIn / "x.txt"), "content");
    EXPECT_FALSE(fs::exists(root / "elsewhere" / "x.txt"));
  }
  TempDir scratch;
  fs::create_directory(scratch.Path() / "real");
  fs::create_directory_symlink(scratch.Path() / "real", scratch.Path() / "downloads");
  EXPECT_EQ(OpenedDownloads(scratch.Path() / "downloads")->RealPlace(),
            fs::canonical(scratch.Path() / "real").string());
}

// What keeps the directory from being opened is named; a staging folder that someone made a
// link is never followed.
TEST_F(SessionTest, SaysWhyTheDownloadDirectoryCannotBeOpened) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> prepare;
    std::string failure;  // after the root
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, "/downloads/\": " + ErrnoText(ENOENT)},
      {"a plain file", [](const fs::path& root) { WriteFile(root / "downloads", ""); },
       "/downloads/\": " + ErrnoText(ENOTDIR)},
      {"its staging folder a link to elsewhere",
       [](const fs::path& root) {
         fs::create_directory(root / "downloads");
         fs::create_directory(root / "elsewhere");
         fs::create_directory_symlink(root / "elsewhere",
                                      root / "downloads" / DownloadDirectory::StagingName);
       },
       "/downloads/" + std::string(DownloadDirectory::StagingName) + "\": " + ErrnoText(ENOTDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    c.prepare(scratch.Path());
    const auto opened =
        DownloadDirectory::Open(DownloadPaths((scratch.Path() / "downloads").string()));
    ASSERT_FALSE(opened.IsOk());
    EXPECT_TRUE(opened.GetStatus().Message().ends_with(c.failure)) << opened.GetStatus().Message();
  }
}

// The log names the folder and its files by its absolute path, whatever form it was given
// in: folded, one slash between the folder and a name.
TEST(DownloadPathsTest, NamesTheFolderAndItsFilesByTheAbsolutePath) {
  const TempDir root;
  const ScopedWorkingDir here(root.Path());
  const std::string cwd = fs::current_path().string();
  struct Case {
    const char* name;
    std::string given;
    std::string shown;
    std::string folder;
  };
  const Case cases[] = {
      {"relative, with a trailing slash", "downloads/", cwd + "/downloads/", cwd + "/downloads"},
      {"relative, without", "downloads", cwd + "/downloads/", cwd + "/downloads"},
      {"dots and doubled slashes folded", "./a/../downloads//", cwd + "/downloads/",
       cwd + "/downloads"},
      {"absolute", "/srv/files", "/srv/files/", "/srv/files"},
      {"the root", "/", "/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DownloadPaths paths(c.given);
    EXPECT_EQ(paths.Given(), c.given);
    EXPECT_EQ(paths.Shown(), c.shown);
    EXPECT_EQ(paths.Folder(), c.folder);
    EXPECT_EQ(paths.File("x.bin"), c.shown + "x.bin");
    EXPECT_EQ(paths.Part("x.bin"), c.shown + "x.bin.part");
  }
}

// A part's name fits the system's limit of 255 bytes, cut before the character that would
// cross it rather than through it.
TEST(DownloadPathsTest, PartNameFitsTheSystemsLimitAndCutsAtACharactersStart) {
  const std::string a247(247, 'a');
  struct Case {
    const char* name;
    std::string file;
    std::string part;
  };
  const Case cases[] = {
      {"short", "x.bin", "x.bin.part"},
      {"a part's name itself", "x.part", "x.part.part"},
      {"the longest kept whole", std::string(250, 'n'), std::string(250, 'n') + ".part"},
      {"the longest name", std::string(255, 'n'), std::string(250, 'n') + ".part"},
      {"a two-byte character ending at the cut",
       a247 + "a\xC3\xA9"
              "bcd",
       a247 + "a\xC3\xA9.part"},
      {"a two-byte character across the cut",
       a247 + "aa\xC3\xA9"
              "bcd",
       a247 + "aa.part"},
      {"a four-byte character across the cut", a247 + "\xF0\x9F\x98\x80z", a247 + ".part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DownloadPaths::PartName(c.file), c.part);
  }
}

// No directory, or one removed while the Server runs: every file is refused with a line that
// says why, rather than written where no one can find it.
TEST_F(SessionTest, RefusesFilesWithoutADirectoryToPutThemIn) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string failure;
  };
  const Case cases[] = {
      {"none opened", [this] { settings.downloads = nullptr; },
       "#Cannot create file \"x.txt\". The download directory is not open"},
      {"removed since", [this] { fs::remove_all(Downloads()); },
       "#Cannot create file \"" + Shown("x.txt") + "\". The download directory \"" + Shown("") +
           "\" was removed while the Server runs; start it again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetDownloads();
    c.prepare();
    SessionRun run(settings, registry);
    run.Send(FileMessage("x.txt", "abc"));
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.Sink().Displayed(),
              Join({{AcceptLine(run.Peer())}, ReceivedFileHeaderLog("x.txt", "3"), {c.failure}}));
  }
}

// A file that replaces another keeps what its owner set: the permission bits (without set-user
// or set-group bits) and, where the Server may set them (as root), owner and group. A new
// name is made as any file of the user's.
TEST_F(SessionTest, TakesOverThePermissionsOfTheFileItReplaces) {
  struct Case {
    const char* name;
    mode_t before;  // 0: no file of that name
    mode_t after;
    bool otherOwner;
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const Case cases[] = {
      {"a new name", 0, 0644 & ~mask, false},
      {"a private file", 0600, 0600, false},
      {"a file only its group may read", 0640, 0640, false},
      {"set-user and set-group bits stay off", 06755, 0755, false},
      {"another owner", 0640, 0640, true},
  };
  constexpr uid_t Other = 4321;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherOwner && ::geteuid() != 0) GTEST_SKIP() << "another owner needs root";
    ResetDownloads();
    const fs::path file = Downloads() / "x.txt";
    if (c.before != 0) {
      WriteFile(file, "old");
      ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
      if (c.otherOwner) {
        ASSERT_EQ(::chown(file.c_str(), Other, Other), 0);
      }
    }
    SessionRun run(settings, registry);
    run.Send(FileMessage("x.txt", "new"));
    run.ClosePeer();
    ASSERT_TRUE(run.Finish());
    struct stat stored {};
    ASSERT_EQ(::stat(file.c_str(), &stored), 0);
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(stored.st_mode & 07777, c.after);
    EXPECT_EQ(stored.st_uid, c.otherOwner ? Other : ::geteuid());
    EXPECT_EQ(stored.st_gid, c.otherOwner ? Other : ::getegid());
  }
}

}  // namespace
