/*
 * Finds this process's descriptors of a file through /proc/self/fd and puts a directory over each,
 * so that the numbers stay open while reads fail.
 */
#include "tests/support/file_faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "common/core/unique_fd.h"

int BreakReadsOf(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  // The links in /proc/self/fd hold resolved paths, so only a canonical path compares equal to
  // them.
  const fs::path target = fs::canonical(file);
  const UniqueFd directory(
      ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.Valid()) return 0;
  int replaced = 0;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd", error)) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd == directory.Get() || fs::read_symlink(entry.path(), error) != target) continue;
    // dup3 closes the old file and takes its number in one step, so no other thread can be given
    // that number in between.
    if (::dup3(directory.Get(), fd, O_CLOEXEC) == fd) ++replaced;
  }
  return replaced;
}
