#pragma once
// What the session tests share: a fresh download directory for each test, and what they
// drive and look at the sessions with (one session over a real loopback connection, the
// file size limit, the bytes of the messages and the log lines made of them, listings of
// what a session left on disk).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "server/core/download_directory.h"
#include "server/core/file_registry.h"
#include "server/core/session.h"
#include "tests/support/directory_listing.h"
#include "tests/support/hang_guard.h"
#include "tests/support/loopback.h"
#include "tests/support/messages.h"
#include "tests/support/process_probe.h"
#include "tests/support/recording_reports.h"
#include "tests/support/scoped_file_size_limit.h"
#include "tests/support/session_run.h"
#include "tests/support/temp_dir.h"

// A root directory with downloads/ in it, where the sessions of a test store, and settings
// that point there with a short wait for content so that aborts come quickly.
class SessionTest : public testing::Test {
protected:
  SessionTest();
  [[nodiscard]] std::filesystem::path Downloads() const { return root.Path() / "downloads"; }
  // For each case of a table: downloads/ holding only the files of `files`, opened anew.
  void ResetDownloads(const Listing& files = {});
  // The full path of a file in downloads/ as log lines name it.
  [[nodiscard]] std::string Shown(const std::string& name) const;

  // Opens downloads/ anew as the download directory, as a Server starting there would: after
  // something was mounted on it, say.
  void OpenDownloads();

  TempDir root;
  FileRegistry registry;
  SessionSettings settings;
};

// The directory at `dir` opened as the download directory; none (after a failure) when it
// cannot be.
[[nodiscard]] std::shared_ptr<const DownloadDirectory> OpenedDownloads(
    const std::filesystem::path& dir);
