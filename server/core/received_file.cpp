#include "server/core/received_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/core/text.h"

namespace {

constexpr std::uint64_t MaxReserve = std::uint64_t(1) << 30;
// Sessions look at the disk again once they have written this share of what was free beyond
// the reserve at the last look: ten sessions writing at once then take at most half of it
// between looks, and never the reserve.
constexpr std::uint64_t LookAgainShare = 20;
// And at least this often, since other programs write to the disk as well.
constexpr std::uint64_t LookAgainBytes = std::uint64_t(16) << 20;
// Names in the staging folder are this process's and a number; one that is taken (a Server
// of the same number that was killed, or another user's file) is skipped, this often at most.
constexpr int StagedNameTries = 1000;

std::atomic<std::uint64_t> stagedCount{0};

// Names that make a file directly in the download directory, and nothing else.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('\0') == std::string_view::npos && name.size() <= NAME_MAX;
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

[[nodiscard]] Status NotEnoughSpace(std::uint64_t needed, const DiskSpace& disk,
                                    std::uint64_t reserve) {
  return Status::Refused("Not enough space: " + ByteAmount(double(needed)) + " needed, " +
                         ByteAmount(double(disk.available)) + " free, " +
                         ByteAmount(double(reserve)) + " kept free");
}

// What `disk` (of a size) has free beyond its reserve, where `bytes` fit there. A disk
// already inside its reserve takes not even an empty file.
[[nodiscard]] StatusOr<std::uint64_t> FreeBeyondReserve(std::uint64_t bytes,
                                                        const DiskSpace& disk) {
  const std::uint64_t reserve = SpaceReserve(*disk.total);
  if (disk.available < reserve || bytes > disk.available - reserve)
    return NotEnoughSpace(bytes, disk, reserve);
  return disk.available - reserve;
}

}  // namespace

StatusOr<DiskSpace> FileSystemSpace(int directoryFd) {
  struct statvfs system {};
  if (::fstatvfs(directoryFd, &system) != 0) return Status::FromErrno(errno);
  DiskSpace disk{.available = std::uint64_t(system.f_bavail) * system.f_frsize};
  if (system.f_blocks != 0) disk.total = std::uint64_t(system.f_blocks) * system.f_frsize;
  return disk;
}

std::uint64_t SpaceReserve(std::uint64_t total) { return std::min(total / 20, MaxReserve); }

ReceivedFile::ReceivedFile(const DownloadDirectory& downloads, FileRegistry::Claim claim,
                           std::string name)
    : downloads_(&downloads), claim_(std::move(claim)), name_(std::move(name)) {}

ReceivedFile::ReceivedFile(ReceivedFile&& other) noexcept
    : downloads_(std::exchange(other.downloads_, nullptr)),
      claim_(std::move(other.claim_)),
      name_(std::move(other.name_)),
      staged_(std::exchange(other.staged_, {})),
      writer_(std::move(other.writer_)),
      held_(std::move(other.held_)),
      allowance_(other.allowance_),
      space_(std::move(other.space_)) {}

ReceivedFile::~ReceivedFile() {
  if (downloads_ != nullptr && !staged_.empty())
    ::unlinkat(downloads_->StagingFd(), staged_.c_str(), 0);
}

StatusOr<ReceivedFile> ReceivedFile::Create(const DownloadDirectory& downloads,
                                            const std::string& name, std::int64_t size,
                                            FileRegistry& files, const DiskSpaceProbe& space) {
  if (!IsPlainFileName(name)) return Status::Refused("Invalid file name");
  if (Status there = downloads.StillThere(); !there.IsOk()) return there;
  ReceivedFile file(downloads, files.TryClaim(downloads.Paths().File(name)), name);
  if (!file.claim_) return Status::Refused("The file is being received on another connection");
  if (Status there = RefusalOfWhatIsThere(downloads.Fd(), name); !there.IsOk()) return there;
  file.space_ = space;
  // The file under the name keeps its space until the new one replaces it, so it gives
  // nothing back to count on.
  if (Status admitted = file.Admit(std::uint64_t(size)); !admitted.IsOk()) return admitted;
  if (Status made = file.MakeStaged(); !made.IsOk()) return made;
  return file;
}

Status ReceivedFile::Admit(std::uint64_t size) {
  const StatusOr<DiskSpace> looked = space_(downloads_->Fd());
  if (!looked.IsOk()) return looked.GetStatus();
  // A file system that gives no size has nothing to measure a file against.
  if (!looked.Value().total) {
    allowance_ = UINT64_MAX;
    return {};
  }
  const StatusOr<std::uint64_t> free = FreeBeyondReserve(size, looked.Value());
  if (!free.IsOk()) return free.GetStatus();
  allowance_ = std::min(free.Value() / LookAgainShare, LookAgainBytes);
  return {};
}

Status ReceivedFile::MayWrite(std::uint64_t bytes) {
  if (bytes <= allowance_) {
    allowance_ -= bytes;
    return {};
  }
  const StatusOr<DiskSpace> looked = space_(downloads_->Fd());
  // A look that fails says nothing of the space; the write itself tells of a full disk.
  if (!looked.IsOk() || !looked.Value().total) return {};
  const StatusOr<std::uint64_t> free = FreeBeyondReserve(bytes, looked.Value());
  if (!free.IsOk()) return free.GetStatus();
  allowance_ = std::min((free.Value() - bytes) / LookAgainShare, LookAgainBytes);
  return {};
}

Status ReceivedFile::MakeStaged() {
  const std::string process = std::to_string(::getpid());
  for (int tries = 0; tries < StagedNameTries; ++tries) {
    std::string staged = process + "-" + std::to_string(stagedCount.fetch_add(1));
    UniqueFd made(::openat(downloads_->StagingFd(), staged.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
    if (!made.Valid() && errno == EEXIST) continue;
    if (!made.Valid()) return Status::FromErrno(errno);
    held_.Reset(::fcntl(made.Get(), F_DUPFD_CLOEXEC, 0));
    if (!held_.Valid()) return Status::FromErrno(errno);
    staged_ = std::move(staged);
    writer_ = std::move(made);
    return {};
  }
  return Status::Refused("The staging folder is full of files of other programs");
}

UniqueFd ReceivedFile::TakeWriter() { return std::move(writer_); }

std::string ReceivedFile::Path() const { return downloads_->Paths().File(name_); }

std::string ReceivedFile::PartPath() const { return downloads_->Paths().Part(name_); }

void ReceivedFile::TakeOverAccess() const {
  struct stat replaced {};
  if (::fstatat(downloads_->Fd(), name_.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(replaced.st_mode))
    return;
  // Set-user and set-group bits stay off: a peer's content must never run as someone else.
  (void)::fchmod(held_.Get(), replaced.st_mode & 0777);
  // As root both can be set; as the owner, a group this user is in can.
  if (::fchown(held_.Get(), replaced.st_uid, replaced.st_gid) != 0)
    (void)::fchown(held_.Get(), uid_t(-1), replaced.st_gid);
}

// The last descriptor goes before the rename, so that a watcher of the directory sees the
// file arrive by the rename alone, not by a close under its name after it.
Status ReceivedFile::Complete() {
  TakeOverAccess();
  held_.Reset();
  if (::renameat(downloads_->StagingFd(), staged_.c_str(), downloads_->Fd(), name_.c_str()) != 0)
    return Status::FromErrno(errno);
  staged_.clear();
  return {};
}

Status ReceivedFile::KeepPart() {
  held_.Reset();
  const std::string part = DownloadPaths::PartName(name_);
  if (::renameat(downloads_->StagingFd(), staged_.c_str(), downloads_->Fd(), part.c_str()) != 0)
    return Status::FromErrno(errno);
  staged_.clear();
  return {};
}

Status ReceivedFile::Remove() {
  if (::unlinkat(downloads_->StagingFd(), staged_.c_str(), 0) != 0) return Status::FromErrno(errno);
  staged_.clear();
  return {};
}
