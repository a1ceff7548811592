#pragma once
// What this process holds right now, as the tests that look for leaks read it from /proc.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

[[nodiscard]] std::size_t ThreadCount();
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
