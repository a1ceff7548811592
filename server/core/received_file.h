#pragma once
// A file that a session receives into the download directory, from its creation to its end.
//
// Creating it sees to it that a peer's bytes land in that directory only, in no file that
// someone else is writing, and never on a disk that cannot hold them:
// - the name is opened relative to the directory and never through a symbolic link, and
//   only a regular file is written;
// - a name whose file has other hard links is replaced (unlinked, made anew), not written
//   through, since another link may lie outside the directory;
// - sessions of this process claim the path in a FileRegistry, and an exclusive flock on the
//   open file keeps out another program (a second Server in the same directory). The lock
//   is taken before anything is emptied or unlinked;
// - a file whose declared size would not fit, less a reserve, is refused before anything
//   changes, so that a same-name file already there stays as it was.
//
// One thread owns a ReceivedFile; different ones may be made on different threads.
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "file_registry.h"
#include "unique_fd.h"

struct stat;

// The space of a file system in bytes, or the errno of a failed look (error != 0).
struct DiskSpace {
  std::uint64_t available = 0;  // what an unprivileged writer may still take
  std::uint64_t total = 0;
  int error = 0;
};

// Looks at the file system that holds an open directory; tests put a small disk in place of
// the real one here. Called on the session's thread.
using DiskSpaceProbe = std::function<DiskSpace(int directoryFd)>;
// The real look, by fstatvfs.
[[nodiscard]] DiskSpace FileSystemSpace(int directoryFd);

// What received files leave free of a file system of `total` bytes, for everything else that
// needs the disk: the smaller of 5 % of it and 1 GiB.
[[nodiscard]] std::uint64_t SpaceReserve(std::uint64_t total);

class ReceivedFile {
public:
  struct Place {
    std::string directory;  // the download directory as it is opened, with its trailing slash
    std::string name;       // the final component of the name the peer sent
    std::string path;       // the full path: the registry's key
  };
  // The file, open and locked, at position 0; or the reason it was refused.
  using Result = std::variant<ReceivedFile, std::string>;

  // Creates `place`, empties the regular file there or replaces a hard-linked one, for a file
  // of `size` bytes. A refusal changes nothing on disk.
  [[nodiscard]] static Result Create(const Place& place, std::int64_t size, FileRegistry& files,
                                     const DiskSpaceProbe& space);

  ReceivedFile(ReceivedFile&&) noexcept = default;
  ReceivedFile& operator=(ReceivedFile&&) noexcept = default;

  // A descriptor of its own to write the content through. The lock stays until this object
  // and that descriptor are both closed.
  [[nodiscard]] UniqueFd TakeWriter() { return std::move(writer_); }
  // After a failed write: unlinks the name if it still names this file, so that a part that
  // can never be completed does not hold the disk. Returns what became of it as the end of
  // the log line that reports the failure ("; the partial file was removed").
  [[nodiscard]] std::string Remove();

private:
  ReceivedFile(FileRegistry::Claim claim, std::string name)
      : claim_(std::move(claim)), name_(std::move(name)) {}

  [[nodiscard]] std::string Open(std::int64_t size, const DiskSpaceProbe& space);
  // Opens and locks the file the name holds now; file_ stays closed when there is none.
  [[nodiscard]] std::string OpenExisting(struct stat& status);
  [[nodiscard]] std::string EmptyInPlace();
  [[nodiscard]] std::string Replace();

  // Declared first, so that it is let go only after the file is closed.
  FileRegistry::Claim claim_;
  std::string name_;
  UniqueFd directory_;
  UniqueFd file_;    // holds the lock
  UniqueFd writer_;  // the same open file, until TakeWriter
};
