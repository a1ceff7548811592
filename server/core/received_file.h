#pragma once
// A file that a session receives into the download directory, from its creation to its end.
//
// The content goes into a file made new for it in the download directory's staging folder,
// never into a file that was there and never where a peer's name can reach: the file is
// created exclusively, relative to the staging folder's descriptor and not through a link,
// so no link, planted or swapped in at any moment, can lead a write out of the directory,
// and no two writers share a file. Only a complete file takes its name, by one rename; what
// an abort keeps becomes `<name>.part`, one per name. Besides:
// - sessions of this process claim the name in a FileRegistry, so that two never receive it
//   at once;
// - what lies under the name and is no regular file (a directory, a link, a FIFO) is left
//   alone, and the file refused;
// - a file is admitted only where its size fits into the space free less a reserve, and
//   while it is written it stops before it would take the reserve: a peer that announces
//   much and sends little holds nothing that others need;
// - a complete file that replaces one takes its permission bits, and its owner and group
//   where this process may set them.
//
// One thread owns a ReceivedFile; different ones may be made on different threads.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/core/status.h"
#include "common/core/unique_fd.h"
#include "server/core/download_directory.h"
#include "server/core/file_registry.h"

// The space of a file system in bytes.
struct DiskSpace {
  std::uint64_t available = 0;  // what an unprivileged writer may still take
  // nullopt when the file system gives no size (a tmpfs without a bound)
  std::optional<std::uint64_t> total{};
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
  // Makes the file for `name` (the final component of the name the peer sent), for `size`
  // bytes, open at position 0; or why it was refused (the system's reason without a context,
  // or a refusal's own text). Whatever has the name stays as it is; a refusal makes nothing.
  [[nodiscard]] static StatusOr<ReceivedFile> Create(const DownloadDirectory& downloads,
                                                     const std::string& name, std::int64_t size,
                                                     FileRegistry& files,
                                                     const DiskSpaceProbe& space);

  ReceivedFile(ReceivedFile&& other) noexcept;
  ReceivedFile& operator=(ReceivedFile&&) = delete;
  // A file that none of the ends below took care of is removed.
  ~ReceivedFile();

  // The descriptor to write the content through; closing it is the writer's.
  [[nodiscard]] UniqueFd TakeWriter();
  // Before `bytes` more are written: a refusal once they would take the reserve.
  [[nodiscard]] Status MayWrite(std::uint64_t bytes);

  // The ends; the statuses carry the system's reason without a context.

  // Once the content is complete and closed: the file takes its name, replacing what had it.
  [[nodiscard]] Status Complete();
  // After an abort, with the file closed: it becomes `<name>.part` in the download directory,
  // replacing an older part of that name.
  [[nodiscard]] Status KeepPart();
  // After an abort that brought nothing, or a failed write: the file goes.
  [[nodiscard]] Status Remove();

  // The full paths of the name and of its part, as log lines name them.
  [[nodiscard]] std::string Path() const;
  [[nodiscard]] std::string PartPath() const;

private:
  ReceivedFile(const DownloadDirectory& downloads, FileRegistry::Claim claim, std::string name);

  [[nodiscard]] Status Admit(std::uint64_t size);
  [[nodiscard]] Status MakeStaged();
  // The replaced file's permission bits, owner and group, as far as they can be set.
  void TakeOverAccess() const;

  const DownloadDirectory* downloads_;
  FileRegistry::Claim claim_;
  std::string name_;
  std::string staged_;  // the name in the staging folder; empty once an end took the file
  UniqueFd writer_;
  UniqueFd held_;  // the same file, for its permissions once the writer has closed it
  // Bytes that may still be written before the disk is looked at again.
  std::uint64_t allowance_ = 0;
  DiskSpaceProbe space_;
};
