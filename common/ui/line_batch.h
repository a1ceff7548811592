#pragma once
// Lines kept end to end in one buffer, so that many of them cost a few allocations rather
// than one each, and a batch can pass from thread to thread without freeing in one thread
// what another allocated. Not thread-safe.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class LineBatch {
public:
  void Add(std::string_view line);
  // Empties it, keeping the buffers for the next lines.
  void Clear();

  [[nodiscard]] std::size_t Size() const { return ends_.size(); }
  [[nodiscard]] bool Empty() const { return ends_.empty(); }
  [[nodiscard]] std::string_view operator[](std::size_t i) const;

private:
  std::string text_;
  std::vector<std::size_t> ends_;
};
