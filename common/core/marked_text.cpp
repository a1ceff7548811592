#include "common/core/marked_text.h"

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
    {"\xC2\xAD", "SHY"},
    {"\xD8\x9C", "ALM"},
    {"\xE2\x80\x8B", "ZWSP"},
    {"\xE2\x80\x8C", "ZWNJ"},
    {"\xE2\x80\x8D", "ZWJ"},
    {"\xE2\x80\x8E", "LRM"},
    {"\xE2\x80\x8F", "RLM"},
    {"\xE2\x80\xA8", "LS"},
    {"\xE2\x80\xA9", "PS"},
    {"\xE2\x80\xAA", "LRE"},
    {"\xE2\x80\xAB", "RLE"},
    {"\xE2\x80\xAC", "PDF"},
    {"\xE2\x80\xAD", "LRO"},
    {"\xE2\x80\xAE", "RLO"},
    {"\xE2\x81\xA0", "WJ"},
    {"\xE2\x81\xA1", "U+2061"},
    {"\xE2\x81\xA2", "U+2062"},
    {"\xE2\x81\xA3", "U+2063"},
    {"\xE2\x81\xA4", "U+2064"},
    {"\xE2\x81\xA6", "LRI"},
    {"\xE2\x81\xA7", "RLI"},
    {"\xE2\x81\xA8", "FSI"},
    {"\xE2\x81\xA9", "PDI"},
    {"\xEF\xB7\x90", "U+FDD0"},
    {"\xEF\xB7\x91", "U+FDD1"},
    {"\xEF\xBB\xBF", "BOM"},
};

// Most bytes start no marked character; only these are looked up.
bool MayStartMark(unsigned char byte) {
  return byte == 0 || (byte >= '\n' && byte <= '\r') || byte == 0xC2 || byte == 0xD8 ||
         byte == 0xE2 || byte == 0xEF;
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

std::string_view MarkedCharacter(std::string_view name) {
  for (const Mark& mark : Marks)
    if (mark.name == name) return mark.bytes;
  return {};
}

namespace {

// The code point of the valid UTF-8 sequence at the start of `rest` and its length, or a
// length of 0 where none starts there.
struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;
};

Decoded DecodeAt(std::string_view rest) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  const unsigned char lead = byte(0);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || rest.size() < length) return {};
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(i) & 0x3F);
  }
  constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < Least[length] || code > 0x10FFFF) return {};
  return {code, length};
}

// Every block of a script written right to left, and of its digits, as a whole: Hebrew to
// Arabic Extended-A, their presentation forms, and the right-to-left ranges above the BMP.
bool RightToLeftBlock(char32_t code) {
  return (code >= 0x0590 && code <= 0x08FF) || code == 0x200F ||
         (code >= 0xFB1D && code <= 0xFDFF) || (code >= 0xFE70 && code <= 0xFEFE) ||
         (code >= 0x10800 && code <= 0x10FFF) || (code >= 0x1E800 && code <= 0x1EFFF);
}

}  // namespace

bool HasRightToLeft(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0xD6) {
      ++i;
      continue;
    }
    const Decoded decoded = DecodeAt(text.substr(i));
    if (RightToLeftBlock(decoded.code)) return true;
    i += decoded.length == 0 ? 1 : decoded.length;
  }
  return false;
}
