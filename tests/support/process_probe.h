#pragma once
// What this process holds right now, as the tests that look for leaks read it from /proc.
#include <sys/resource.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

[[nodiscard]] std::size_t ThreadCount();
// The count before a test starts threads: a sanitizer's runtime starts a thread of its own
// with the first thread the program makes, so one is made and joined first, and the count is
// taken once threads that just ended are gone.
[[nodiscard]] std::size_t ThreadCountAtRest();
// Open descriptor -> what it refers to.
[[nodiscard]] std::map<int, std::string> OpenDescriptors();
// How many open descriptors refer to the file.
[[nodiscard]] int OpenDescriptorsOf(const std::filesystem::path& file);

// Leaves this process exactly `spare` descriptors to make while alive: every free number
// below the ones it may use is taken up by a copy of /dev/null, and the limit lowered to
// just past them. Puts both back when it goes. Only while no other thread makes descriptors.
class ScopedDescriptorLimit {
public:
  explicit ScopedDescriptorLimit(int spare);
  ~ScopedDescriptorLimit();
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

private:
  rlimit previous_{};
  std::vector<int> fillers_;
};

// How far this process's resident memory rose above what it was at construction, at its
// peak: a buffer that the server took at a peer's word and freed again counts as well.
// Where the system does not let the peak be reset, what is resident at the end counts.
class MemoryPeak {
public:
  MemoryPeak();
  [[nodiscard]] std::size_t Growth() const;

private:
  std::size_t start_ = 0;
  bool peakReset_ = false;
};
