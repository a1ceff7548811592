#include "marked_text.h"

namespace {

struct Mark {
  std::string_view bytes;  // the character's UTF-8 encoding
  std::string_view name;
};

// A valid UTF-8 sequence holds none of these encodings anywhere but at a character's
// start, so matching bytes finds exactly the characters.
constexpr Mark Marks[] = {
    {{"\0", 1}, "NUL"},
    {"\n", "LF"},
    {"\v", "VT"},
    {"\f", "FF"},
    {"\r", "CR"},
    {"\xC2\x85", "NEL"},
    {"\xE2\x80\xA8", "LS"},
    {"\xE2\x80\xA9", "PS"},
    {"\xE2\x80\xAA", "LRE"},
    {"\xE2\x80\xAB", "RLE"},
    {"\xE2\x80\xAC", "PDF"},
    {"\xE2\x80\xAD", "LRO"},
    {"\xE2\x80\xAE", "RLO"},
    {"\xE2\x81\xA6", "LRI"},
    {"\xE2\x81\xA7", "RLI"},
    {"\xE2\x81\xA8", "FSI"},
    {"\xE2\x81\xA9", "PDI"},
    {"\xEF\xB7\x90", "U+FDD0"},
    {"\xEF\xB7\x91", "U+FDD1"},
};

// Most bytes start no marked character; only these are looked up.
bool MayStartMark(unsigned char byte) {
  return byte == 0 || (byte >= '\n' && byte <= '\r') || byte == 0xC2 || byte == 0xE2 ||
         byte == 0xEF;
}

const Mark* MarkAt(std::string_view rest) {
  if (!MayStartMark(static_cast<unsigned char>(rest.front()))) return nullptr;
  for (const Mark& mark : Marks)
    if (rest.starts_with(mark.bytes)) return &mark;
  return nullptr;
}

}  // namespace

std::vector<TextPiece> MarkedPieces(std::string_view text) {
  std::vector<TextPiece> pieces;
  std::size_t marked = 0;
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const Mark* mark = MarkAt(text.substr(i));
    if (mark == nullptr) {
      ++i;
      continue;
    }
    if (i > runStart) pieces.push_back({text.substr(runStart, i - runStart), false});
    if (marked < MarkedPerText) {
      pieces.push_back({mark->name, true});
      ++marked;
    } else {
      pieces.push_back({Replacement, false});
    }
    i += mark->bytes.size();
    runStart = i;
  }
  if (i > runStart) pieces.push_back({text.substr(runStart, i - runStart), false});
  return pieces;
}
