/*
 * Root gets a size-limited tmpfs on a fresh directory, owned by the returned TmpfsPlace and
 * unmounted with it; other users get only /dev/shm as a parent.
 */
#include "bench/tmpfs_mount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/core/system_error.h"

TmpfsMount::TmpfsMount(std::int64_t bytes) {
  std::string pattern = "/tmp/transfer-bench-tmpfs-XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern names the real directory from here on.
  if (!::mkdtemp(pattern.data())) throw SystemError("mkdtemp " + pattern, errno);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", pattern.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    // Kept before the cleanup, since rmdir may overwrite errno.
    const int error = errno;
    ::rmdir(pattern.c_str());
    throw SystemError("mount tmpfs on " + pattern, error);
  }
  path_ = pattern;
}

TmpfsMount::~TmpfsMount() {
  // Lazily, so that a child still holding a file there cannot keep the mount for ever.
  ::umount2(path_.c_str(), MNT_DETACH);
  ::rmdir(path_.c_str());
}

TmpfsPlace TmpfsDirectory(std::int64_t bytes) {
  TmpfsPlace place;
  if (::geteuid() == 0) {
    place.mount = std::make_unique<TmpfsMount>(bytes);
    place.dir = place.mount->Path();
  } else {
    place.parent = "/dev/shm";
  }
  return place;
}
