/*
 * Mounts a tmpfs in the constructor and unmounts it in the destructor. A refusal does not throw:
 * it leaves the reason in failure_, and the destructor then unmounts nothing.
 */
#include "tests/support/scoped_tmpfs.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/core/system_error.h"

ScopedTmpfs::ScopedTmpfs(std::filesystem::path dir, const std::string& size, Access access)
    : dir_(std::move(dir)) {
  if (::geteuid() != 0) {
    failure_ = "mounting a tmpfs needs root";
    return;
  }
  const std::string options = "size=" + size;
  unsigned long flags = MS_NOSUID | MS_NODEV;
  if (access == Access::ReadOnly) flags |= MS_RDONLY;
  mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", flags, options.c_str()) == 0;
  if (!mounted_) failure_ = "mounting a tmpfs failed: " + ErrnoText(errno);
}

ScopedTmpfs::~ScopedTmpfs() {
  // MNT_DETACH takes the mount out of the tree at once, and the system finishes when its last user
  // lets go.
  if (mounted_ && ::umount2(dir_.c_str(), 0) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
}
