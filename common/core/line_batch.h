#pragma once
// Lines kept end to end in one buffer, so that many of them cost a few allocations rather
// than one each, and a batch can pass from thread to thread without freeing in one thread
// what another allocated. A line longer than the log can usefully show keeps only its
// start, and the batch remembers how many bytes it lost. Not thread-safe.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class LineBatch {
public:
  // The most of one line that is kept: some hundreds of rows in a log box, more than anyone
  // reads, where a megabyte would be tens of thousands.
  static constexpr std::size_t ShownBytes = 4096;

  // Adds the line, or, when it is longer than ShownBytes, its first ShownBytes bytes less
  // those of a UTF-8 character the cut would split. `notGiven`: bytes of the line that
  // follow `line` and were never held, which count as not kept.
  void Add(std::string_view line, std::uint64_t notGiven = 0);
  // Empties it, keeping the buffers for the next lines.
  void Clear();

  [[nodiscard]] std::size_t Size() const { return ends_.size(); }
  [[nodiscard]] bool Empty() const { return ends_.empty(); }
  // The bytes kept of all lines together.
  [[nodiscard]] std::size_t Bytes() const { return text_.size(); }
  // What is kept of line i.
  [[nodiscard]] std::string_view operator[](std::size_t i) const;
  // How many bytes of line i were not kept.
  [[nodiscard]] std::uint64_t Hidden(std::size_t i) const { return hidden_[i]; }

private:
  std::string text_;
  std::vector<std::size_t> ends_;
  std::vector<std::uint64_t> hidden_;
};
