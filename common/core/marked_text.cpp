#include "common/core/marked_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Every default-ignorable and every format character, as Unicode lists them: what takes no
// room, joins, selects a variant, reorders or tags text, and what a later version may yet
// give such a use.
constexpr CodeRange Invisible[] = {
#include "common/core/unicode_marked_ranges.inc"
};

// Marked too, though Unicode gives them neither property: what ends a line or a paragraph
// (LF, VT, FF, CR, NEL, LS, PS), NUL, at which much that shows a text stops, and what the log
// box's text document takes for more than a character: U+FDD0 and U+FDD1 for the bounds of
// a frame, U+FFFC for an object put in the text.
constexpr char32_t AlsoMarked[] = {0x0000, 0x000A, 0x000B, 0x000C, 0x000D, 0x0085,
                                   0x2028, 0x2029, 0xFDD0, 0xFDD1, 0xFFFC};

// Unicode's abbreviations of the marked characters that readers know by them; every other
// marked character is named by U+ and its code.
struct Abbreviation {
  char32_t code;
  std::string_view name;
};
constexpr Abbreviation Abbreviations[] = {
    {0x0000, "NUL"}, {0x000A, "LF"},  {0x000B, "VT"},  {0x000C, "FF"},   {0x000D, "CR"},
    {0x0085, "NEL"}, {0x00AD, "SHY"}, {0x061C, "ALM"}, {0x200B, "ZWSP"}, {0x200C, "ZWNJ"},
    {0x200D, "ZWJ"}, {0x200E, "LRM"}, {0x200F, "RLM"}, {0x2028, "LS"},   {0x2029, "PS"},
    {0x202A, "LRE"}, {0x202B, "RLE"}, {0x202C, "PDF"}, {0x202D, "LRO"},  {0x202E, "RLO"},
    {0x2060, "WJ"},  {0x2066, "LRI"}, {0x2067, "RLI"}, {0x2068, "FSI"},  {0x2069, "PDI"},
    {0xFEFF, "BOM"},
};

constexpr bool IsInvisible(char32_t code) {
  for (const CodeRange& range : Invisible)
    if (code >= range.first && code <= range.last) return true;
  return false;
}

// One marked character: its UTF-8 and its name, both kept here so that pieces can view them.
struct Mark {
  char32_t code = 0;
  std::array<char, 4> utf8{};
  std::size_t utf8Size = 0;
  std::array<char, 8> name{};  // "U+E0FFF" at the longest
  std::size_t nameSize = 0;

  [[nodiscard]] constexpr std::string_view Bytes() const { return {utf8.data(), utf8Size}; }
  [[nodiscard]] constexpr std::string_view Name() const { return {name.data(), nameSize}; }
};

constexpr void WriteUtf8(Mark& mark) {
  const char32_t code = mark.code;
  const auto put = [&](unsigned value) { mark.utf8[mark.utf8Size++] = char(value); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

constexpr void WriteName(Mark& mark) {
  for (const Abbreviation& abbreviation : Abbreviations) {
    if (abbreviation.code != mark.code) continue;
    for (const char c : abbreviation.name) mark.name[mark.nameSize++] = c;
    return;
  }
  const int digits = mark.code > 0xFFFFF ? 6 : mark.code > 0xFFFF ? 5 : 4;
  mark.name[mark.nameSize++] = 'U';
  mark.name[mark.nameSize++] = '+';
  for (int i = digits - 1; i >= 0; --i)
    mark.name[mark.nameSize++] = "0123456789ABCDEF"[(mark.code >> (4 * i)) & 0xF];
}

constexpr Mark MarkOf(char32_t code) {
  Mark mark;
  mark.code = code;
  WriteUtf8(mark);
  WriteName(mark);
  return mark;
}

constexpr std::size_t MarkCount() {
  std::size_t count = 0;
  for (const CodeRange& range : Invisible) count += range.last - range.first + 1;
  for (const char32_t code : AlsoMarked) count += IsInvisible(code) ? 0 : 1;
  return count;
}

// Every marked character, in the order of their codes. Made when the program starts: some
// thousands of them are more than a compiler's constant evaluation is bound to take.
const auto Marks = [] {
  std::array<Mark, MarkCount()> marks{};
  std::size_t next = 0;
  for (const CodeRange& range : Invisible)
    for (char32_t code = range.first; code <= range.last; ++code) marks[next++] = MarkOf(code);
  for (const char32_t code : AlsoMarked)
    if (!IsInvisible(code)) marks[next++] = MarkOf(code);
  std::sort(marks.begin(), marks.end(),
            [](const Mark& a, const Mark& b) { return a.code < b.code; });
  return marks;
}();

const Mark* Find(char32_t code) {
  const auto it = std::lower_bound(Marks.begin(), Marks.end(), code,
                                   [](const Mark& mark, char32_t c) { return mark.code < c; });
  return it != Marks.end() && it->code == code ? &*it : nullptr;
}

constexpr bool Marked(char32_t code) {
  if (IsInvisible(code)) return true;
  for (const char32_t also : AlsoMarked)
    if (also == code) return true;
  return false;
}

constexpr bool EveryAbbreviationIsMarked() {
  for (const Abbreviation& abbreviation : Abbreviations)
    if (!Marked(abbreviation.code)) return false;
  return true;
}
static_assert(EveryAbbreviationIsMarked());

// Most bytes start no marked character; only the characters these start are looked up.
const auto MayStartMark = [] {
  std::array<bool, 256> lead{};
  for (const Mark& mark : Marks) lead[static_cast<unsigned char>(mark.utf8[0])] = true;
  return lead;
}();

// The code point of the valid UTF-8 sequence at the start of `rest` and its length, or a
// length of 0 where none starts there.
struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;
};

Decoded DecodeAt(std::string_view rest) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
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

// The marked character at the start of `rest`, if one starts there. A broken sequence starts
// none, and its bytes are looked at again one by one.
const Mark* MarkAt(std::string_view rest) {
  if (!MayStartMark[static_cast<unsigned char>(rest.front())]) return nullptr;
  const Decoded decoded = DecodeAt(rest);
  return decoded.length == 0 ? nullptr : Find(decoded.code);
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
      pieces.push_back({mark->Name(), true});
      ++marked;
    } else {
      pieces.push_back({Replacement, false});
    }
    i += mark->utf8Size;
    runStart = i;
  }
  if (i > runStart) pieces.push_back({text.substr(runStart, i - runStart), false});
  return pieces;
}

std::string_view MarkedCharacter(std::string_view name) {
  const Mark* mark = nullptr;
  if (name.starts_with("U+") && name.size() <= 8) {
    std::uint32_t code = 0;
    const char* end = name.data() + name.size();
    const auto [stop, error] = std::from_chars(name.data() + 2, end, code, 16);
    if (error == std::errc() && stop == end) mark = Find(char32_t(code));
  } else {
    for (const Abbreviation& abbreviation : Abbreviations)
      if (abbreviation.name == name) mark = Find(abbreviation.code);
  }
  // Only the name MarkedPieces gives: not "U+000A" for LF, nor "U+00ad".
  return mark != nullptr && mark->Name() == name ? mark->Bytes() : std::string_view();
}

namespace {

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
