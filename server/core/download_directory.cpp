#include "server/core/download_directory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// Absolute, so that the user can find a file whatever directory the program was started in;
// where the working directory cannot be told, the path as given must do.
std::string Absolute(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string Resolved(const std::string& path) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  return error ? Absolute(path) : real.string();
}

}  // namespace

DownloadDirectory::DownloadDirectory(UniqueFd directory, UniqueFd staging, std::string shown,
                                     std::string real)
    : directory_(std::move(directory)),
      staging_(std::move(staging)),
      shown_(std::move(shown)),
      realPlace_(std::move(real)) {}

StatusOr<std::shared_ptr<const DownloadDirectory>> DownloadDirectory::Open(
    const std::string& path) {
  const std::string shown = WithSlash(Absolute(path));
  UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.Valid()) return Status::FromErrno(errno, "Cannot open \"" + shown + "\"");
  const std::string staging(StagingName);
  if (::mkdirat(directory.Get(), staging.c_str(), 0700) != 0 && errno != EEXIST)
    return Status::FromErrno(errno, "Cannot make \"" + shown + staging + "\"");
  // Never through a link: one planted there would lead every file being received elsewhere.
  UniqueFd staged(
      ::openat(directory.Get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staged.Valid()) return Status::FromErrno(errno, "Cannot open \"" + shown + staging + "\"");
  return std::shared_ptr<const DownloadDirectory>(
      new DownloadDirectory(std::move(directory), std::move(staged), shown, Resolved(path)));
}

Status DownloadDirectory::StillThere() const {
  struct stat status {};
  if (::fstat(directory_.Get(), &status) != 0) return Status::FromErrno(errno);
  if (status.st_nlink == 0)
    return Status::Refused("The download directory \"" + shown_ +
                           "\" was removed while the Server runs; start it again");
  return {};
}
