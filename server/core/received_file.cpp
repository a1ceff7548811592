#include "server/core/received_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>

namespace {

constexpr std::uint64_t MaxReserve = std::uint64_t(1) << 30;
// Parts left by aborts and killed runs are the user's to keep or delete; past this many of
// one name the file is refused rather than searched for a free one without end.
constexpr int MaxParts = 100;

// Names that make a file directly in the download directory, and nothing else.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('\0') == std::string_view::npos && name.size() <= NAME_MAX;
}

// The name of the n-th part file of `name`: `<name>.part`, `<name>.1.part`, ...; a long name
// is cut, at a character's start, so that the part's name fits the system's limit.
std::string PartName(const std::string& name, int n) {
  const std::string suffix = n == 0 ? ".part" : "." + std::to_string(n) + ".part";
  std::size_t keep = std::min(name.size(), std::size_t(NAME_MAX) - suffix.size());
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  return name.substr(0, keep) + suffix;
}

// What lies under the name is replaced when the file is complete; what must not be replaced
// is refused now, before the content comes: a directory (renaming onto it would fail only at
// the end), and a link or a special file, which someone put there on purpose.
[[nodiscard]] Status RefusalOfWhatIsThere(int directory, const std::string& name) {
  struct stat there {};
  if (::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Status() : Status::FromErrno(errno);
  if (S_ISLNK(there.st_mode)) return Status::FromErrno(ELOOP);
  if (S_ISDIR(there.st_mode)) return Status::FromErrno(EISDIR);
  if (!S_ISREG(there.st_mode)) return Status::Refused("Not a regular file");
  return {};
}

// Renames `from` to `to` in `directory` unless `to` exists. A file system without a
// renaming that refuses to replace gets a new link and an unlink, which refuse the same way.
[[nodiscard]] Status MoveUnlessTaken(int directory, const std::string& from,
                                     const std::string& to) {
  if (::renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return Status::FromErrno(errno);
  if (::linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0)
    return Status::FromErrno(errno);
  ::unlinkat(directory, from.c_str(), 0);
  return {};
}

}  // namespace

StatusOr<DiskSpace> FileSystemSpace(int directoryFd) {
  struct statvfs system {};
  if (::fstatvfs(directoryFd, &system) != 0) return Status::FromErrno(errno);
  return DiskSpace{.available = std::uint64_t(system.f_bavail) * system.f_frsize,
                   .total = std::uint64_t(system.f_blocks) * system.f_frsize};
}

std::uint64_t SpaceReserve(std::uint64_t total) { return std::min(total / 20, MaxReserve); }

ReceivedFile::ReceivedFile(FileRegistry::Claim claim, const Place& place)
    : claim_(std::move(claim)),
      name_(place.name),
      shownDirectory_(place.path.substr(0, place.path.size() - place.name.size())) {}

StatusOr<ReceivedFile> ReceivedFile::Create(const Place& place, std::int64_t size,
                                            FileRegistry& files, const DiskSpaceProbe& space) {
  if (!IsPlainFileName(place.name)) return Status::Refused("Invalid file name");
  ReceivedFile file(files.TryClaim(place.path), place);
  if (!file.claim_) return Status::Refused("The file is being received on another connection");
  file.directory_.Reset(::open(place.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!file.directory_.Valid()) return Status::FromErrno(errno);
  if (Status opened = file.Open(size, files, space); !opened.IsOk()) return opened;
  return file;
}

Status ReceivedFile::Open(std::int64_t size, FileRegistry& files, const DiskSpaceProbe& space) {
  if (Status there = RefusalOfWhatIsThere(directory_.Get(), name_); !there.IsOk()) return there;
  // The file under the name keeps its space until the new one replaces it, so it gives
  // nothing back to count on.
  if (Status held = HoldSpace(std::uint64_t(size), space(directory_.Get()), files); !held.IsOk())
    return held;
  return MakePart(files);
}

Status ReceivedFile::HoldSpace(std::uint64_t size, const StatusOr<DiskSpace>& looked,
                               FileRegistry& files) {
  if (!looked.IsOk()) return looked.GetStatus();
  const DiskSpace& disk = looked.Value();
  // A file system that gives no size has nothing to measure a file against.
  if (disk.total == 0) return {};
  const std::uint64_t reserve = SpaceReserve(disk.total);
  if (disk.available < reserve || !files.TryHold(claim_, size, disk.available - reserve))
    return Status::FromErrno(ENOSPC);
  return {};
}

Status ReceivedFile::MakePart(FileRegistry& files) {
  for (int n = 0; n < MaxParts; ++n) {
    std::string part = PartName(name_, n);
    // A session receiving a file under this part's name would rename it over this part.
    FileRegistry::Claim claim = files.TryClaim(Shown(part));
    if (!claim) continue;
    UniqueFd made(::openat(directory_.Get(), part.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
    if (!made.Valid() && errno == EEXIST) continue;
    if (!made.Valid()) return Status::FromErrno(errno);
    struct stat status {};
    if (::fstat(made.Get(), &status) != 0) return Status::FromErrno(errno);
    device_ = status.st_dev;
    inode_ = status.st_ino;
    part_ = std::move(part);
    partClaim_ = std::move(claim);
    writer_ = std::move(made);
    return {};
  }
  return Status::Refused("Too many parts of this file lie in the download directory");
}

Status ReceivedFile::PartStillThere() {
  struct stat named {};
  Status there;
  if (::fstatat(directory_.Get(), part_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    there = Status::FromErrno(errno);
  else if (named.st_dev != device_ || named.st_ino != inode_) there = Status::FromErrno(ENOENT);
  partLost_ = !there.IsOk();
  return there;
}

std::string ReceivedFile::Shown(const std::string& name) const { return shownDirectory_ + name; }

Status ReceivedFile::Complete() {
  if (Status there = PartStillThere(); !there.IsOk()) return there;
  if (::renameat(directory_.Get(), part_.c_str(), directory_.Get(), name_.c_str()) != 0)
    return Status::FromErrno(errno);
  return {};
}

Status ReceivedFile::Keep() {
  if (Status there = PartStillThere(); !there.IsOk()) return there;
  return MoveUnlessTaken(directory_.Get(), part_, name_);
}

Status ReceivedFile::Remove() {
  if (Status there = PartStillThere(); !there.IsOk()) return there;
  if (::unlinkat(directory_.Get(), part_.c_str(), 0) != 0) return Status::FromErrno(errno);
  return {};
}
