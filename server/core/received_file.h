#pragma once
// A file that a session receives into the download directory, from its creation to its end.
//
// The content goes into a part file made new for it beside the name (`<name>.part`, or
// `<name>.1.part` and so on when that is taken), never into a file that was there: the part
// is created exclusively, relative to the directory and not through a symbolic link, so no
// link, planted or swapped in at any moment, can lead a write out of the directory, and no
// two writers share a file. Only a complete file takes its name, by one rename. Besides:
// - sessions of this process claim the name and the part's name in a FileRegistry;
// - what lies under the name and is no regular file (a directory, a link, a FIFO) is left
//   alone, and the file refused;
// - a file whose declared size would not fit, beside what the files being received may
//   still write and less a reserve, is refused before anything is made.
//
// One thread owns a ReceivedFile; different ones may be made on different threads.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "common/core/status.h"
#include "common/core/unique_fd.h"
#include "server/core/file_registry.h"

// The space of a file system in bytes.
struct DiskSpace {
  std::uint64_t available = 0;  // what an unprivileged writer may still take
  std::uint64_t total = 0;      // 0 when the file system gives no size (an unbounded tmpfs)
};

// Looks at the file system that holds an open directory; tests put a small disk in place of
// the real one here. Called on the session's thread.
using DiskSpaceProbe = std::function<StatusOr<DiskSpace>(int directoryFd)>;
// The real look, by fstatvfs; a failed look gives its errno without a context.
[[nodiscard]] StatusOr<DiskSpace> FileSystemSpace(int directoryFd);

// What received files leave free of a file system of `total` bytes, for everything else that
// needs the disk: the smaller of 5 % of it and 1 GiB.
[[nodiscard]] std::uint64_t SpaceReserve(std::uint64_t total);

class ReceivedFile {
public:
  struct Place {
    std::string directory;  // the download directory as it is opened, with its trailing slash
    std::string name;       // the final component of the name the peer sent
    std::string path;       // the full path: the registry's key, and how log lines name it
  };
  // Makes the part file for `place`, for a file of `size` bytes, and holds that much space:
  // the part, open at position 0, or why it was refused (the system's reason without a
  // context, or a refusal's own text). Whatever has the name stays as it is; a refusal makes
  // nothing.
  [[nodiscard]] static StatusOr<ReceivedFile> Create(const Place& place, std::int64_t size,
                                                     FileRegistry& files,
                                                     const DiskSpaceProbe& space);

  ReceivedFile(ReceivedFile&&) noexcept = default;
  ReceivedFile& operator=(ReceivedFile&&) noexcept = default;

  // The descriptor to write the content through; closing it is the writer's.
  [[nodiscard]] UniqueFd TakeWriter() { return std::move(writer_); }
  // `bytes` more were written out: the space held for the file shrinks by that much.
  void Wrote(std::size_t bytes) { claim_.Wrote(bytes); }

  // Each of the three ends below first makes sure that the part's name still names the file
  // made for it, and touches nothing when it does not; PartLost() tells that case apart. The
  // statuses carry the system's reason without a context.

  // Once the content is complete and closed: the part takes the name, replacing what had it.
  [[nodiscard]] Status Complete();
  // After an abort, with the part closed: where no file has the name, the part takes it;
  // otherwise (a failure) the file there stays whole and the part beside it.
  [[nodiscard]] Status Keep();
  // After a failed write: unlinks the part, so that one that can never be completed does not
  // hold the disk. ENOENT: it was no longer there.
  [[nodiscard]] Status Remove();

  // True once an end found that the part's name no longer names the file made for it: the
  // content is wherever someone else moved it, and nothing under the part's name was touched.
  [[nodiscard]] bool PartLost() const { return partLost_; }
  // The part's full path, as log lines name it.
  [[nodiscard]] std::string PartPath() const { return Shown(part_); }

private:
  ReceivedFile(FileRegistry::Claim claim, const Place& place);

  [[nodiscard]] Status Open(std::int64_t size, FileRegistry& files, const DiskSpaceProbe& space);
  [[nodiscard]] Status HoldSpace(std::uint64_t size, const StatusOr<DiskSpace>& looked,
                                 FileRegistry& files);
  [[nodiscard]] Status MakePart(FileRegistry& files);
  // Ok when the part's name still names the file made for it; else why not, and PartLost().
  [[nodiscard]] Status PartStillThere();
  [[nodiscard]] std::string Shown(const std::string& name) const;

  FileRegistry::Claim claim_;      // the name, and the space held
  FileRegistry::Claim partClaim_;  // the part's name
  std::string name_;
  std::string shownDirectory_;  // the full path of the directory, as log lines name it
  std::string part_;
  UniqueFd directory_;
  UniqueFd writer_;
  dev_t device_ = 0;  // the part's identity, to tell it from a file put in its place
  ino_t inode_ = 0;
  bool partLost_ = false;
};
