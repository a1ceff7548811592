/*
 * Reads this process's threads, memory and descriptors from /proc/self, and can use up its
 * descriptor numbers. StatusField serves the thread counts and MemoryPeak alike, and gives 0 for a
 * field it does not find. ScopedDescriptorLimit works out its limit from the listing of
 * OpenDescriptors.
 */
#include "tests/support/process_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The number after `key` in /proc/self/status.
std::size_t StatusField(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with(key)) continue;
    std::istringstream fields(line.substr(key.size()));
    std::size_t value = 0;
    // Skips the blanks after the key and stops at the first non-digit, so a "kB" behind the number
    // is left out.
    fields >> value;
    return value;
  }
  return 0;
}

}  // namespace

std::size_t ThreadCount() { return StatusField("Threads:"); }

std::size_t ThreadCountAtRest() {
  std::thread([] {}).join();
  std::size_t count = ThreadCount();
  // Ends early only at one thread; where more stay, it takes all 100 rounds and keeps the lowest
  // count seen.
  for (int i = 0; i < 100 && count > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = std::min(count, ThreadCount());
  }
  return count;
}

std::map<int, std::string> OpenDescriptors() {
  std::map<int, std::string> open;
  std::error_code listing;
  // The listing includes the descriptor that the iteration itself holds open, which is closed
  // again before the map is returned.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", listing)) {
    std::error_code error;
    open[std::stoi(entry.path().filename().string())] =
        fs::read_symlink(entry.path(), error).string();
  }
  return open;
}

int OpenDescriptorsOf(const fs::path& file) {
  // The links in /proc show resolved paths, so the wanted one has its symlinks resolved before
  // comparing.
  const fs::path wanted = fs::weakly_canonical(file);
  int count = 0;
  for (const auto& [fd, target] : OpenDescriptors())
    if (target == wanted) ++count;
  return count;
}

ScopedDescriptorLimit::ScopedDescriptorLimit(int spare) {
  ::getrlimit(RLIMIT_NOFILE, &previous_);
  const std::map<int, std::string> open = OpenDescriptors();
  const int highest = open.empty() ? 2 : open.rbegin()->first;
  // Each open takes the lowest free number, so these fill every gap up to the highest.
  for (;;) {
    const int filler = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (filler < 0) break;
    if (filler > highest) {
      ::close(filler);
      break;
    }
    fillers_.push_back(filler);
  }
  rlimit lowered = previous_;
  // With 0, 1, 2 and 5 open, 3 and 4 are filled; a spare of 2 then sets the limit to 8, which
  // leaves 6 and 7.
  lowered.rlim_cur = rlim_t(highest + 1 + spare);
  ::setrlimit(RLIMIT_NOFILE, &lowered);
}

ScopedDescriptorLimit::~ScopedDescriptorLimit() {
  ::setrlimit(RLIMIT_NOFILE, &previous_);
  for (const int filler : fillers_) ::close(filler);
}

MemoryPeak::MemoryPeak() {
  // "5" resets the kernel's high-water mark of the resident set to what is resident now.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  // Only after the flush has the write reached the kernel, so only now does the stream's state
  // tell whether it was accepted.
  peakReset_ = clear.good();
  start_ = StatusField("VmRSS:") * 1024;
}

std::size_t MemoryPeak::Growth() const {
  const std::size_t end = StatusField(peakReset_ ? "VmHWM:" : "VmRSS:") * 1024;
  // The sizes are unsigned: without the comparison, memory that shrank would show as a huge
  // growth.
  return end > start_ ? end - start_ : 0;
}
