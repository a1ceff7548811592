#include "received_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>
#include <utility>

#include "system_error.h"

namespace {

constexpr std::uint64_t MaxReserve = std::uint64_t(1) << 30;

// Names that make a file directly in the download directory, and nothing else.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('\0') == std::string_view::npos && name.size() <= NAME_MAX;
}

// A lock held by someone else means another program is writing this file, through this
// name or another link to it.
std::string Lock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
  return errno == EWOULDBLOCK ? "The file is being written by another program" : ErrnoText(errno);
}

// Unlinks `name` in `directory` if it still names the file open as `fd`: 0; ENOENT when the
// name is gone or names another file now; or the errno of the failure. No call unlinks by
// descriptor, so a rename between the look and the unlink is the one race left.
int UnlinkIfStill(int directory, const std::string& name, int fd) {
  struct stat open {};
  struct stat named {};
  if (::fstat(fd, &open) != 0) return errno;
  if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (open.st_dev != named.st_dev || open.st_ino != named.st_ino) return ENOENT;
  return ::unlinkat(directory, name.c_str(), 0) == 0 ? 0 : errno;
}

// "" when `size` bytes fit on `disk`, once `freed` bytes are given back, with the reserve
// left over; else the reason.
std::string SpaceRefusal(std::uint64_t size, const DiskSpace& disk, std::uint64_t freed) {
  if (disk.error != 0) return ErrnoText(disk.error);
  const std::uint64_t room =
      disk.available > UINT64_MAX - freed ? UINT64_MAX : disk.available + freed;
  const std::uint64_t reserve = SpaceReserve(disk.total);
  if (room < reserve || size > room - reserve) return ErrnoText(ENOSPC);
  return {};
}

}  // namespace

DiskSpace FileSystemSpace(int directoryFd) {
  struct statvfs system {};
  if (::fstatvfs(directoryFd, &system) != 0) return {.error = errno};
  return {.available = std::uint64_t(system.f_bavail) * system.f_frsize,
          .total = std::uint64_t(system.f_blocks) * system.f_frsize};
}

std::uint64_t SpaceReserve(std::uint64_t total) { return std::min(total / 20, MaxReserve); }

ReceivedFile::Result ReceivedFile::Create(const Place& place, std::int64_t size,
                                          FileRegistry& files, const DiskSpaceProbe& space) {
  if (!IsPlainFileName(place.name)) return std::string("Invalid file name");
  ReceivedFile file(files.TryClaim(place.path), place.name);
  if (!file.claim_) return std::string("The file is being received on another connection");
  file.directory_.Reset(::open(place.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!file.directory_.Valid()) return ErrnoText(errno);
  if (std::string refusal = file.Open(size, space); !refusal.empty()) return refusal;
  file.writer_.Reset(::fcntl(file.file_.Get(), F_DUPFD_CLOEXEC, 0));
  if (!file.writer_.Valid()) return ErrnoText(errno);
  return file;
}

std::string ReceivedFile::Open(std::int64_t size, const DiskSpaceProbe& space) {
  struct stat existing {};
  if (std::string refusal = OpenExisting(existing); !refusal.empty()) return refusal;
  // Emptying gives back what the old file holds (its length, or less when it is sparse);
  // unlinking a name with other links gives back nothing.
  const bool inPlace = file_.Valid() && existing.st_nlink == 1;
  const std::uint64_t freed =
      inPlace ? std::min(std::uint64_t(existing.st_size), std::uint64_t(existing.st_blocks) * 512)
              : 0;
  if (std::string refusal = SpaceRefusal(std::uint64_t(size), space(directory_.Get()), freed);
      !refusal.empty())
    return refusal;
  return inPlace ? EmptyInPlace() : Replace();
}

std::string ReceivedFile::OpenExisting(struct stat& status) {
  // Non-blocking, so that a FIFO planted here fails at once instead of waiting for a reader.
  file_.Reset(::openat(directory_.Get(), name_.c_str(),
                       O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!file_.Valid()) return errno == ENOENT ? std::string() : ErrnoText(errno);
  if (::fstat(file_.Get(), &status) != 0) return ErrnoText(errno);
  if (!S_ISREG(status.st_mode)) return "Not a regular file";
  return Lock(file_.Get());
}

std::string ReceivedFile::EmptyInPlace() {
  if (::ftruncate(file_.Get(), 0) != 0) return ErrnoText(errno);
  const int flags = ::fcntl(file_.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(file_.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return ErrnoText(errno);
  return {};
}

std::string ReceivedFile::Replace() {
  if (file_.Valid()) {
    // Its other links keep the old content, wherever they are.
    const int error = UnlinkIfStill(directory_.Get(), name_, file_.Get());
    if (error != 0 && error != ENOENT) return ErrnoText(error);
  }
  UniqueFd created(::openat(directory_.Get(), name_.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!created.Valid()) return ErrnoText(errno);
  file_ = std::move(created);
  return Lock(file_.Get());
}

std::string ReceivedFile::Remove() {
  switch (const int error = UnlinkIfStill(directory_.Get(), name_, file_.Get())) {
    case 0:
      return "; the partial file was removed";
    case ENOENT:
      return "; the partial file was no longer there";
    default:
      return "; the partial file could not be removed: " + ErrnoText(error);
  }
}
