/*
 * Gives each test an empty downloads/ under its temporary root and points settings at it as an
 * opened download directory, so that a session run with these settings stores there.
 */
#include "tests/support/session_fixture.h"

#include <chrono>

namespace fs = std::filesystem;

SessionTest::SessionTest() {
  fs::create_directory(Downloads());
  OpenDownloads();
  settings.contentWait = 50;
  settings.stallLimit = std::chrono::milliseconds(200);
}

void SessionTest::ResetDownloads(const Listing& files) {
  std::filesystem::remove_all(Downloads());
  std::filesystem::create_directory(Downloads());
  // Has to follow the recreation, or settings.downloads would still be the object opened on the
  // removed directory.
  OpenDownloads();
  for (const auto& [name, content] : files) WriteFile(Downloads() / name, content);
}

void SessionTest::OpenDownloads() { settings.downloads = OpenedDownloads(Downloads()); }

std::shared_ptr<const DownloadDirectory> OpenedDownloads(const std::filesystem::path& dir) {
  StatusOr<std::shared_ptr<const DownloadDirectory>> opened =
      DownloadDirectory::Open(DownloadPaths(dir.string()));
  EXPECT_TRUE(opened.IsOk()) << opened.GetStatus().Message();
  // The failed expectation does not stop the test, so a caller can be handed null; Shown needs a
  // directory that did open.
  return opened.IsOk() ? opened.Value() : nullptr;
}

std::string SessionTest::Shown(const std::string& name) const {
  return settings.downloads->Paths().File(name);
}
