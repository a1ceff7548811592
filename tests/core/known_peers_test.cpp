// The peers a program pinned by key: any name on one line, the user's own lines kept as they
// are, bounds that a hostile file cannot pass, and a file that is always whole.
#include "common/core/known_peers.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/directory_listing.h"
#include "tests/support/fingerprint_print.h"
#include "tests/support/scoped_file_size_limit.h"
#include "tests/support/status_print.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

Fingerprint Key(int n) {
  Fingerprint::Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = std::uint8_t(n * 37 + i);
  return Fingerprint(digest);
}

std::string KeyText(int n) { return Key(n).Text(); }

KnownPeers Loaded(const fs::path& path) {
  StatusOr<KnownPeers> peers = KnownPeers::Load(path.string());
  if (!peers.IsOk()) throw std::runtime_error(peers.GetStatus().Message());
  return peers.Value();
}

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Every name fits on one line and reads back as it was; what needs no escape stays readable.
TEST(KnownPeersTest, AnyNameIsStoredOnOneLineAndReadBack) {
  struct Case {
    const char* name;
    std::string who, stored;
  };
  const Case cases[] = {
      {"host and port", "host:5000", "host:5000"},
      {"an address", "192.168.0.7:5000", "192.168.0.7:5000"},
      {"a space", "my host", "my%20host"},
      {"a percent sign", "100%", "100%25"},
      {"what looks like an escape", "%41", "%2541"},
      {"a hash, which starts a comment", "#1", "%231"},
      {"a newline", "a\nb", "a%0Ab"},
      {"a carriage return and a tab", "a\r\tb", "a%0D%09b"},
      {"a NUL", std::string("a\0b", 3), "a%00b"},
      {"DEL", "a\x7f", "a%7F"},
      {"UTF-8", "сервер:5000", "сервер:5000"},
      {"a C1 control", "a\xc2\x85z", "a%C2%85z"},
      {"bytes that are not UTF-8", "\xff\xfe", "%FF%FE"},
      {"a character cut short", "a\xd1", "a%D1"},
      {"an overlong form", "\xc0\xaf", "%C0%AF"},
      {"a surrogate", "\xed\xa0\x80", "%ED%A0%80"},
  };
  TempDir scratch;
  const fs::path path = scratch.Path() / "known-servers";
  KnownPeers peers = Loaded(path);
  std::string expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(peers.Pin(cases[i].who, Key(int(i))), Status()) << cases[i].name;
    expected += cases[i].stored + " " + KeyText(int(i)) + "\n";
  }
  ASSERT_EQ(peers.Save(), Status());
  EXPECT_EQ(ReadFile(path), expected);

  const KnownPeers read = Loaded(path);
  EXPECT_EQ(read.NotUnderstood(), 0u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(read.Find(cases[i].who), Key(int(i)));
    EXPECT_EQ(read.FindByFingerprint(Key(int(i))), cases[i].who);
  }
}

// The user's comments and blank lines, and lines it does not understand, stay where they are
// through a rewrite; the latter are counted and never matched.
TEST(KnownPeersTest, KeepsCommentsAndLinesItDoesNotUnderstand) {
  struct Junk {
    const char* name;
    std::string line;
    std::string who;  // what it must not be found as
  };
  const Junk junk[] = {
      {"no key", "lonely", "lonely"},
      {"a short key", "short SHA256:abc", "short"},
      {"two spaces", "two  " + KeyText(9), "two"},
      {"a blank after", "after " + KeyText(9) + " ", "after"},
      {"a carriage return", "crlf " + KeyText(9) + "\r", "crlf"},
      {"uppercase digits", "upper SHA256:" + std::string(64, 'A'), "upper"},
      {"a broken escape", "a%zzb " + KeyText(9), "a%zzb"},
      {"an escape cut short", "cut%4 " + KeyText(9), "cut%4"},
      {"no name", " " + KeyText(9), ""},
      {"an escape of nothing", "% " + KeyText(9), "%"},
      {"a raw hash", "a#b " + KeyText(9), "a#b"},
      {"a raw tab", "a\tb " + KeyText(9), "a\tb"},
      {"a raw byte that is not UTF-8", "a\xff " + KeyText(9), "a\xff"},
      {"a raw C1 control", "a\xc2\x85 " + KeyText(9), "a\xc2\x85"},
      {"key first", KeyText(9) + " reversed", KeyText(9)},
  };
  std::string junkLines;
  for (const Junk& j : junk) junkLines += j.line + "\n";
  const std::string head =
      "# servers I know\n\nalpha:1 " + KeyText(1) + "\n   # an indented comment\n\t \n" + junkLines;
  TempDir scratch;
  const fs::path path = scratch.Path() / "known-servers";
  // The last line without its newline.
  WriteFile(path, head + "beta:2 " + KeyText(2) + "\n# the end");

  KnownPeers peers = Loaded(path);
  EXPECT_EQ(peers.NotUnderstood(), std::size(junk));
  for (const Junk& j : junk) EXPECT_EQ(peers.Find(j.who), std::nullopt) << j.name;
  EXPECT_EQ(peers.FindByFingerprint(Key(9)), std::nullopt);
  EXPECT_EQ(peers.Find("alpha:1"), Key(1));
  EXPECT_EQ(peers.Find("beta:2"), Key(2));

  ASSERT_EQ(peers.Pin("alpha:1", Key(3)), Status());
  EXPECT_TRUE(peers.Forget("beta:2"));
  ASSERT_EQ(peers.Pin("gamma:3", Key(4)), Status());
  ASSERT_EQ(peers.Save(), Status());
  EXPECT_EQ(ReadFile(path), "# servers I know\n\nalpha:1 " + KeyText(3) +
                                "\n   # an indented comment\n\t \n" + junkLines +
                                "# the end\ngamma:3 " + KeyText(4) + "\n");
  EXPECT_EQ(Loaded(path).NotUnderstood(), std::size(junk));
}

// A name on more than one line, as a hand edit can leave it, is its first line's; pinning it
// again leaves it one line, in the place of the first.
TEST(KnownPeersTest, NameOnTwoLinesIsTheFirstOnesAndOneLineOncePinned) {
  TempDir scratch;
  const fs::path path = scratch.Path() / "trusted-clients";
  WriteFile(path, "a " + KeyText(1) + "\nb " + KeyText(2) + "\na " + KeyText(3) + "\n");
  KnownPeers peers = Loaded(path);
  EXPECT_EQ(peers.Find("a"), Key(1));
  EXPECT_EQ(peers.FindByFingerprint(Key(3)), "a");

  ASSERT_EQ(peers.Pin("a", Key(4)), Status());
  EXPECT_TRUE(peers.Forget("b"));
  EXPECT_FALSE(peers.Forget("b"));
  EXPECT_FALSE(peers.Forget("nobody"));
  ASSERT_EQ(peers.Save(), Status());
  EXPECT_EQ(ReadFile(path), "a " + KeyText(4) + "\n");

  EXPECT_TRUE(peers.Forget("a"));
  ASSERT_EQ(peers.Save(), Status());
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_EQ(peers.Pin("", Key(1)), Status::Refused("A peer without a name cannot be pinned"));
}

// A hostile file cannot take the memory: one over the bounds is refused whole.
TEST(KnownPeersTest, FileOverItsBoundsIsRefused) {
  std::string lines;
  for (std::size_t i = 0; i < KnownPeers::MaxLines; ++i) lines += "#\n";
  struct Case {
    const char* name;
    std::string content;
    std::string refusal;  // after `Cannot read "<path>": `; empty when it is read
  };
  const Case cases[] = {
      {"as many lines as allowed", lines, ""},
      {"a line more", lines + "#\n", "it has more than 10000 lines"},
      {"a line more, without its newline", lines + "#", "it has more than 10000 lines"},
      {"as large as allowed", "#" + std::string(KnownPeers::MaxBytes - 2, 'x') + "\n", ""},
      {"a byte larger", "#" + std::string(KnownPeers::MaxBytes - 1, 'x') + "\n",
       "it is larger than 1.0 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const std::string path = scratch.MakeFile("known-servers", c.content);
    const StatusOr<KnownPeers> peers = KnownPeers::Load(path);
    EXPECT_EQ(peers.GetStatus(),
              c.refusal.empty() ? Status()
                                : Status::Refused("Cannot read \"" + path + "\": " + c.refusal));
  }
}

// So a file that Save writes is always one that Load reads.
TEST(KnownPeersTest, PinRefusesToGrowTheFileBeyondItsBounds) {
  std::string fullOfLines;
  for (std::size_t i = 1; i < KnownPeers::MaxLines; ++i) fullOfLines += "#\n";
  fullOfLines += "a " + KeyText(1) + "\n";
  const std::string peerLine = "a " + KeyText(1) + "\n";
  const std::string fullOfBytes =
      "#" + std::string(KnownPeers::MaxBytes - peerLine.size() - 2, 'x') + "\n" + peerLine;
  struct Case {
    const char* name;
    std::string content;
  };
  for (const Case& c : {Case{"full of lines", fullOfLines}, Case{"full of bytes", fullOfBytes}}) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const std::string path = scratch.MakeFile("trusted-clients", c.content);
    KnownPeers peers = Loaded(path);
    EXPECT_EQ(peers.Pin("b", Key(2)),
              Status::Refused("Cannot pin the key of b: \"" + path +
                              "\" would be larger than 1.0 MiB or 10000 lines"));
    EXPECT_EQ(peers.Find("b"), std::nullopt);
    EXPECT_EQ(peers.Pin("a", Key(3)), Status());
    ASSERT_EQ(peers.Save(), Status());
    EXPECT_EQ(Loaded(path).Find("a"), Key(3));
    EXPECT_TRUE(peers.Forget("a"));
    EXPECT_EQ(peers.Pin("b", Key(2)), Status());
  }
  TempDir scratch;
  KnownPeers peers = Loaded(scratch.Path() / "trusted-clients");
  EXPECT_FALSE(peers.Pin(std::string(KnownPeers::MaxBytes, 'n'), Key(1)).IsOk());
}

// The file under its name is always whole and the owner's alone, and nothing is left beside it.
TEST(KnownPeersTest, SaveWritesTheWholeFileForItsOwnerAlone) {
  TempDir scratch;
  const fs::path path = scratch.Path() / "known-servers";
  KnownPeers peers = Loaded(path);
  EXPECT_EQ(peers.Find("a"), std::nullopt);
  EXPECT_EQ(peers.NotUnderstood(), 0u);
  EXPECT_FALSE(fs::exists(path));
  ASSERT_EQ(peers.Pin("a", Key(1)), Status());
  ASSERT_EQ(peers.Save(), Status());
  EXPECT_EQ(DirectoryListing(scratch.Path()),
            (Listing{{"known-servers", "a " + KeyText(1) + "\n"}}));
  EXPECT_EQ(ModeOf(path), 0600u);

  // One the user made readable by others is the owner's alone again.
  ::chmod(path.c_str(), 0644);
  ASSERT_EQ(peers.Pin("b", Key(2)), Status());
  ASSERT_EQ(peers.Save(), Status());
  EXPECT_EQ(ModeOf(path), 0600u);
  const Listing saved = DirectoryListing(scratch.Path());
  EXPECT_EQ(saved.size(), 1u);

  // A write that fails half way leaves the old file as it was.
  ASSERT_EQ(peers.Pin("c", Key(3)), Status());
  {
    const ScopedFileSizeLimit limit(20);
    EXPECT_EQ(peers.Save(), Status::FromErrno(EFBIG, "Cannot write \"" + path.string() + "\""));
  }
  EXPECT_EQ(DirectoryListing(scratch.Path()), saved);
}

TEST(KnownPeersTest, WhatIsNoFileIsRefused) {
  TempDir scratch;
  fs::create_directory(scratch.Path() / "known-servers");
  const std::string path = (scratch.Path() / "known-servers").string();
  EXPECT_EQ(KnownPeers::Load(path).GetStatus(),
            Status::Refused("Cannot read \"" + path + "\": it is not a regular file"));
}

}  // namespace
