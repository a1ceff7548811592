#pragma once
// The download directory, opened once when the Server starts: every received file is made
// relative to this descriptor, so that a symbolic link swapped in for its path while the
// Server runs leads nothing elsewhere. A path that is already a link when it is opened is the
// user's own choice, and is followed.
//
// Inside it, the hidden folder StagingName holds the files being received, where no name
// that a peer sends can reach them: a stored name is a final component, never a path into
// that folder, and the folder's own name is refused as a directory. So a peer can neither
// take nor replace a file that another transfer is writing, and a file under a name of the
// download directory is always complete.
//
// Immutable once open: any thread may use it.
#include <memory>
#include <string>
#include <string_view>

#include "common/core/status.h"
#include "common/core/unique_fd.h"
#include "server/core/download_paths.h"

class DownloadDirectory {
public:
  static constexpr std::string_view StagingName = ".incoming";

  // Opens the directory at the path `paths` were given and its staging folder, making the
  // folder (for this user alone) when it is not there. The status names what could not be
  // opened.
  [[nodiscard]] static StatusOr<std::shared_ptr<const DownloadDirectory>> Open(DownloadPaths paths);

  DownloadDirectory(const DownloadDirectory&) = delete;
  DownloadDirectory& operator=(const DownloadDirectory&) = delete;

  [[nodiscard]] int Fd() const { return directory_.Get(); }
  [[nodiscard]] int StagingFd() const { return staging_.Get(); }
  // How log lines name it and the files in it.
  [[nodiscard]] const DownloadPaths& Paths() const { return paths_; }
  // Where it really is, links resolved, as it was when opened.
  [[nodiscard]] const std::string& RealPlace() const { return realPlace_; }
  // Ok while the directory still has a name; a directory removed while the Server runs would
  // swallow every file made in it.
  [[nodiscard]] Status StillThere() const;

private:
  DownloadDirectory(UniqueFd directory, UniqueFd staging, DownloadPaths paths, std::string real);

  UniqueFd directory_;
  UniqueFd staging_;
  DownloadPaths paths_;
  std::string realPlace_;
};
