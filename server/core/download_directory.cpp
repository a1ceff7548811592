/*
 * Opens the download folder and the staging folder inside it and keeps both descriptors for later
 * use. The staging folder is made and opened relative to the first descriptor, so both belong to
 * the same directory even if the path changes meanwhile. StillThere likewise asks the descriptor,
 * not the path.
 */
#include "server/core/download_directory.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// Where the path leads once its links are followed; where that cannot be told, where it
// seems to be.
std::string Resolved(const DownloadPaths& paths) {
  std::error_code error;
  // Needs every part of the path to exist, hence the fallback to the unresolved folder.
  const std::filesystem::path real = std::filesystem::canonical(paths.Given(), error);
  return error ? paths.Folder() : real.string();
}

}  // namespace

DownloadDirectory::DownloadDirectory(UniqueFd directory, UniqueFd staging, DownloadPaths paths,
                                     std::string real)
    : directory_(std::move(directory)),
      staging_(std::move(staging)),
      paths_(std::move(paths)),
      realPlace_(std::move(real)) {}

StatusOr<std::shared_ptr<const DownloadDirectory>> DownloadDirectory::Open(DownloadPaths paths) {
  UniqueFd directory(::open(paths.Given().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.Valid()) return Status::FromErrno(errno, "Cannot open \"" + paths.Shown() + "\"");
  const std::string staging(StagingName);
  // A folder left from an earlier run is fine; the open below fails if the name is not a
  // directory.
  if (::mkdirat(directory.Get(), staging.c_str(), 0700) != 0 && errno != EEXIST)
    return Status::FromErrno(errno, "Cannot make \"" + paths.File(staging) + "\"");
  // Never through a link: one planted there would lead every file being received elsewhere.
  UniqueFd staged(
      ::openat(directory.Get(), staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staged.Valid())
    return Status::FromErrno(errno, "Cannot open \"" + paths.File(staging) + "\"");
  // Worked out before the return moves paths away.
  std::string real = Resolved(paths);
  return std::shared_ptr<const DownloadDirectory>(new DownloadDirectory(
      std::move(directory), std::move(staged), std::move(paths), std::move(real)));
}

Status DownloadDirectory::StillThere() const {
  struct stat status {};
  if (::fstat(directory_.Get(), &status) != 0) return Status::FromErrno(errno);
  // A removed directory has no links left though its descriptor stays open; a renamed one still
  // passes.
  if (status.st_nlink == 0)
    return Status::Refused("The download directory \"" + paths_.Shown() +
                           "\" was removed while the Server runs; start it again");
  return {};
}
