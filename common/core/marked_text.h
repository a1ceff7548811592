#pragma once
// What the activity log shows of a text, in both programs. A text shows as it is (tabs,
// backslashes, other control bytes, any letters), except for the characters that could end
// its log line, reorder what is around them or make two different names look alike, so that
// a peer can neither forge a line of its own nor show a name other than the one it sent.
// Each of those is marked: the log draws its short name in a way no text can look
// (Unicode's abbreviation, or U+ and the code for those that have none):
//   - every character Unicode makes Default_Ignorable_Code_Point or gives the general
//     category Cf (format): what takes no room on screen, joins or parts letters, selects a
//     variant, tags text or reorders it (SHY, ZWSP, ZWNJ, ZWJ, WJ, BOM, the variation
//     selectors and the tags, the embeddings, overrides and isolates, LRM, RLM and ALM), and
//     what a later Unicode may yet give such a use. The table of them is generated from
//     Unicode's own files (unicode_marked_ranges.inc);
//   - line and paragraph ends: CR, LF, VT, FF, NEL (U+0085), LS (U+2028), PS (U+2029), and
//     U+FDD0 and U+FDD1, which the log box's text document takes for frame boundaries;
//   - NUL, and U+FFFC, which the text document takes for an object.
// Texts are UTF-8 as far as they are valid; a broken sequence is left as it is (the log
// shows it as U+FFFD, which cannot disguise anything). Only the first MarkedPerText such
// characters of a text are marked; each further one becomes U+FFFD as well, since every
// name costs the log box a run of its own and a line of thousands of them from a peer would
// stop the window for seconds. Thread-safe.
#include <cstddef>
#include <string_view>
#include <vector>

inline constexpr std::size_t MarkedPerText = 1000;
// UTF-8 of U+FFFD, which stands for any character that is not shown.
inline constexpr std::string_view Replacement = "\xEF\xBF\xBD";

struct TextPiece {
  // A run of the text as it is, or the name of one marked character.
  std::string_view text;
  bool marked = false;

  bool operator==(const TextPiece&) const = default;
};

// The text as runs and marked characters, in order; an empty text gives none. The pieces
// view `text`, names and Replacement, so they live as long as `text` does. A Replacement
// piece is a run of its own.
[[nodiscard]] std::vector<TextPiece> MarkedPieces(std::string_view text);

// The UTF-8 of the character that MarkedPieces names `name`; empty for a name it never gives.
[[nodiscard]] std::string_view MarkedCharacter(std::string_view name);

// Whether the text holds a character of a script written right to left (Hebrew, Arabic and
// the others, their digits included), judged by whole Unicode blocks, assigned or not. Only
// such a text can make a layout move the characters around it. Broken UTF-8 holds none.
[[nodiscard]] bool HasRightToLeft(std::string_view text);
