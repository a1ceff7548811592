// Feeds an arbitrary byte stream through a real socket pair into a session that writes to a
// fresh download directory, once in a single write and once in chunks the input chooses,
// and checks that the stored results agree, that nothing appeared outside the directory and
// that nothing was stored through anything but a plain file in it.
//
// Input layout: byte 0 seeds the chunk sizes, the rest is the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/core/tcp_connection.h"
#include "common/core/unique_fd.h"
#include "server/core/download_directory.h"
#include "server/core/file_registry.h"
#include "server/core/session.h"
#include "tests/support/recording_reports.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using StoredFiles = std::map<std::string, std::string>;

// Everything in the run's root must be the download directory, and everything in that a
// plain file, but for the staging folder, which must be empty once the session has ended;
// anything else means the session wrote where it must not, or left a file behind.
StoredFiles CollectAndCheck(const fs::path& root) {
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path().filename() != "downloads") std::abort();
  const fs::path staging = root / "downloads" / DownloadDirectory::StagingName;
  if (!fs::is_directory(fs::symlink_status(staging)) || !fs::is_empty(staging)) std::abort();
  StoredFiles files;
  for (const auto& entry : fs::directory_iterator(root / "downloads")) {
    if (entry.path() == staging) continue;
    if (!entry.is_regular_file() || entry.is_symlink()) std::abort();
    files[entry.path().filename().string()] = ReadFile(entry.path());
  }
  return files;
}

void WriteInChunks(UniqueFd peer, std::string_view stream, std::uint8_t seed) {
  std::uint32_t state = seed * 2654435761u + 1;
  while (!stream.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t chunk = seed == 0 ? stream.size() : 1 + (state >> 16) % 700;
    const ssize_t sent =
        ::send(peer.Get(), stream.data(), std::min(chunk, stream.size()), MSG_NOSIGNAL);
    if (sent <= 0) return;  // the session ended early and closed its side
    stream.remove_prefix(std::size_t(sent));
  }
}

struct RunResult {
  StoredFiles files;
  std::vector<std::string> lines;
};

RunResult RunOnce(std::string_view stream, std::uint8_t seed) {
  const TempDir scratch;
  fs::create_directory(scratch.Path() / "downloads");
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  UniqueFd peer(fds[0]);
  TcpConnection connection(UniqueFd(fds[1]), "fuzz", "0");
  std::thread writer(WriteInChunks, std::move(peer), stream, seed);

  RecordingReports<StoredFile> sink;
  FileRegistry registry;
  SessionSettings settings;
  auto downloads = DownloadDirectory::Open(DownloadPaths((scratch.Path() / "downloads").string()));
  if (!downloads.IsOk()) std::abort();
  settings.downloads = downloads.Value();
  const std::string shown = settings.downloads->Paths().Shown();
  settings.maxLineLength = 64 * 1024;  // small, so that memory stays bounded per input
  RunSession(connection, sink, registry, settings);
  connection.Close();
  writer.join();

  RunResult result{CollectAndCheck(scratch.Path()), sink.Displayed()};
  // The directory differs from run to run; the lines that name it, once or more (a kept part
  // and the file it stays beside), must not count.
  for (auto& line : result.lines)
    for (auto at = line.find(shown); at != std::string::npos; at = line.find(shown, at))
      line.replace(at, shown.size(), "downloads/");
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  const RunResult whole = RunOnce(stream, 0);
  const RunResult chunked = RunOnce(stream, data[0] | 1);
  if (whole.files != chunked.files || whole.lines != chunked.lines) {
    std::fprintf(stderr, "results differ with the chunking\n");
    std::abort();
  }
  return 0;
}
