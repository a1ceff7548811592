#include "common/core/line_batch.h"

namespace {

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Where to cut `line` to keep at most ShownBytes of it: never inside a valid UTF-8 sequence,
// which would turn a letter into a replacement character. A sequence has at most three
// continuation bytes; a longer run of them is broken text, cut anywhere.
std::size_t ShownLength(std::string_view line) {
  if (line.size() <= LineBatch::ShownBytes) return line.size();
  std::size_t cut = LineBatch::ShownBytes;
  for (int back = 0; back < 3 && cut > 0 && IsContinuationByte(line[cut]); ++back) --cut;
  return IsContinuationByte(line[cut]) ? LineBatch::ShownBytes : cut;
}

}  // namespace

void LineBatch::Add(std::string_view line, std::uint64_t notGiven) {
  const std::size_t shown = ShownLength(line);
  text_ += line.substr(0, shown);
  ends_.push_back(text_.size());
  hidden_.push_back(line.size() - shown + notGiven);
}

void LineBatch::Clear() {
  text_.clear();
  ends_.clear();
  hidden_.clear();
}

std::string_view LineBatch::operator[](std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}
