#include "common/core/whole_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "common/core/file_io.h"
#include "common/core/text.h"
#include "common/core/unique_fd.h"

namespace {

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// A whole file under a temporary name beside the one it is for, removed when it goes unless
// a rename took the name away.
class StagedFile {
public:
  [[nodiscard]] static StatusOr<StagedFile> Write(const std::string& path, std::string_view content,
                                                  mode_t mode, const std::string& context);
  StagedFile(StagedFile&& other) noexcept : name_(std::exchange(other.name_, {})) {}
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile() {
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  [[nodiscard]] const std::string& Name() const { return name_; }
  void Renamed() { name_.clear(); }

private:
  explicit StagedFile(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

StatusOr<StagedFile> StagedFile::Write(const std::string& path, std::string_view content,
                                       mode_t mode, const std::string& context) {
  // Hidden, and never a name that the file's own or another kept file's could be.
  std::string name =
      FolderOf(path) + "/." + std::filesystem::path(path).filename().string() + ".XXXXXX";
  UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
  if (!file.Valid()) return Status::FromErrno(errno, context);
  StagedFile staged(std::move(name));
  if (::fchmod(file.Get(), mode) != 0) return Status::FromErrno(errno, context);
  const Status written = WriteAll(file.Get(), content.data(), content.size());
  if (!written.IsOk()) return written.InContext(context);
  if (::fsync(file.Get()) != 0) return Status::FromErrno(errno, context);
  if (::close(file.Release()) != 0) return Status::FromErrno(errno, context);
  return staged;
}

// The new name lasts a crash too. Best effort: the file is already whole under its name and
// seen by every reader, and a failure here would tell the caller that it is not.
void SyncFolderOf(const std::string& path) {
  const UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Valid()) (void)::fsync(folder.Get());
}

}  // namespace

StatusOr<std::optional<WholeFile>> ReadWholeFile(const std::string& path, std::size_t maxBytes,
                                                 const std::string& context) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.Valid()) {
    if (errno == ENOENT) return std::optional<WholeFile>();
    return Status::FromErrno(errno, context);
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) return Status::FromErrno(errno, context);
  if (!S_ISREG(status.st_mode)) return Status::Refused(context + ": it is not a regular file");
  const Status tooLarge =
      Status::Refused(context + ": it is larger than " + ByteAmount(double(maxBytes)));
  if (std::uint64_t(status.st_size) > maxBytes) return tooLarge;
  // One byte more than allowed, so that a file that grew since the look still shows.
  WholeFile whole{std::string(maxBytes + 1, '\0'), mode_t(status.st_mode & 07777)};
  const ReadResult read = ReadUpTo(file.Get(), whole.content.data(), whole.content.size());
  if (!read.failure.IsOk()) return read.failure.InContext(context);
  if (read.count > maxBytes) return tooLarge;
  whole.content.resize(read.count);
  return std::optional<WholeFile>(std::move(whole));
}

StatusOr<Placed> CreateWholeFile(const std::string& path, std::string_view content, mode_t mode,
                                 const std::string& context) {
  const StatusOr<StagedFile> staged = StagedFile::Write(path, content, mode, context);
  if (!staged.IsOk()) return staged.GetStatus();
  if (::link(staged.Value().Name().c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return Placed::NameTaken;
    return Status::FromErrno(errno, context);
  }
  SyncFolderOf(path);
  return Placed::Created;
}

Status ReplaceWholeFile(const std::string& path, std::string_view content, mode_t mode,
                        const std::string& context) {
  StatusOr<StagedFile> staged = StagedFile::Write(path, content, mode, context);
  if (!staged.IsOk()) return staged.GetStatus();
  if (::rename(staged.Value().Name().c_str(), path.c_str()) != 0)
    return Status::FromErrno(errno, context);
  staged.Value().Renamed();
  SyncFolderOf(path);
  return {};
}
