#pragma once
// What this process holds right now, as the tests that look for leaks read it from /proc.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

[[nodiscard]] std::size_t ThreadCount();
// The count before a test starts threads: a sanitizer's runtime starts a thread of its own
// with the first thread the program makes, so one is made and joined first, and the count is
// taken once threads that just ended are gone.
[[nodiscard]] std::size_t ThreadCountAtRest();
// Open descriptor -> what it refers to.
[[nodiscard]] std::map<int, std::string> OpenDescriptors();
// How many open descriptors refer to the file.
[[nodiscard]] int OpenDescriptorsOf(const std::filesystem::path& file);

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
