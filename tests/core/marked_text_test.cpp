#include "common/core/marked_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

// Stands outside the unnamed namespace so that GoogleTest finds it by argument-dependent lookup.
// PrintToString escapes control characters, so a raw line end in a run stays visible in a failure
// message.
void PrintTo(const TextPiece& piece, std::ostream* out) {
  *out << (piece.marked ? "mark " : "run ") << ::testing::PrintToString(std::string(piece.text));
}

namespace {

// The pieces as one string, each marked character written as ⟦name⟧.
std::string Shown(const std::vector<TextPiece>& pieces) {
  std::string shown;
  for (const TextPiece& piece : pieces)
    shown += piece.marked ? "⟦" + std::string(piece.text) + "⟧" : std::string(piece.text);
  return shown;
}

std::string Utf8(char32_t code) {
  std::string bytes;
  if (code < 0x80) return std::string(1, char(code));
  const int continuations = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
  const unsigned lead[] = {0, 0xC0, 0xE0, 0xF0};
  bytes += char(lead[continuations] | (code >> (6 * continuations)));
  for (int i = continuations - 1; i >= 0; --i) bytes += char(0x80 | ((code >> (6 * i)) & 0x3F));
  return bytes;
}

// Two runs side by side would be one run split for nothing.
bool RunsAreWhole(const std::vector<TextPiece>& pieces) {
  // Starts at the second piece, so an empty list or a single piece passes. Neighbouring marks are
  // allowed: CR LF gives two.
  for (std::size_t i = 1; i < pieces.size(); ++i)
    if (!pieces[i - 1].marked && !pieces[i].marked) return false;
  return true;
}

struct Case {
  const char* name;
  std::string text;
  std::string shown;
};

// Lines of both programs with what a peer or a file name can put into them.
TEST(MarkedPiecesTest, MarksWhatCouldBreakOrReorderALineAndNothingElse) {
  const std::string nul(1, '\0');
  const Case cases[] = {
      // Kept as they are: what a person typed or a file is called.
      {"Server line", "| Received line: 'Test line'", "| Received line: 'Test line'"},
      {"Client file", "Отправка файла '/home/ann/Отчёт.pdf'",
       "Отправка файла '/home/ann/Отчёт.pdf'"},
      {"tab", "| Send string 'a\tb'", "| Send string 'a\tb'"},
      {"typed backslash escape", "| Received line: 'a\\tb \\n \\x00'",
       "| Received line: 'a\\tb \\n \\x00'"},
      {"escape sequences", "| Accepted marker: '\x1b[2J\x1b]0;owned\x07'",
       "| Accepted marker: '\x1b[2J\x1b]0;owned\x07'"},
      {"other control bytes and DEL", "\x01\x08\x0e\x1f\x7f", "\x01\x08\x0e\x1f\x7f"},
      {"C1 controls beside NEL", "\xC2\x84\xC2\x86\xC2\x9F", "\xC2\x84\xC2\x86\xC2\x9F"},
      {"neighbours of the separators", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\x9F\xE2\x81\xB0",
       "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\x9F\xE2\x81\xB0"},
      {"neighbours of the frame marks", "\xEF\xB7\x8F\xEF\xB7\x92", "\xEF\xB7\x8F\xEF\xB7\x92"},
      {"neighbours of the invisible ones",
       "\xC2\xAC\xC2\xAE\xD8\x9B\xD8\x9D\xE2\x80\x8A\xE2\x80\x90\xE2\x81\x9F\xE2\x81\xB0"
       "\xEF\xBB\xBE\xEF\xBF\xBE",
       "\xC2\xAC\xC2\xAE\xD8\x9B\xD8\x9D\xE2\x80\x8A\xE2\x80\x90\xE2\x81\x9F\xE2\x81\xB0"
       "\xEF\xBB\xBE\xEF\xBF\xBE"},
      // U+034E, U+0350, U+0606, U+06DC, U+0892, U+1161, U+17B6, U+180A, U+1810, U+3165,
      // U+FDFF, U+FE10, U+FFA1, U+FFEF, U+FFFD, U+110BC, U+1342F, U+13440, U+1D17B, U+DFFFF,
      // U+E1000.
      {"neighbours of Unicode's ranges",
       "\xCD\x8E\xCD\x90\xD8\x86\xDB\x9C\xE0\xA2\x92\xE1\x85\xA1\xE1\x9E\xB6\xE1\xA0\x8A"
       "\xE1\xA0\x90\xE3\x85\xA5\xEF\xB7\xBF\xEF\xB8\x90\xEF\xBE\xA1\xEF\xBF\xAF\xEF\xBF\xBD"
       "\xF0\x91\x82\xBC\xF0\x93\x90\xAF\xF0\x93\x91\x80\xF0\x9D\x85\xBB\xF3\x9F\xBF\xBF"
       "\xF3\xA1\x80\x80",
       "\xCD\x8E\xCD\x90\xD8\x86\xDB\x9C\xE0\xA2\x92\xE1\x85\xA1\xE1\x9E\xB6\xE1\xA0\x8A"
       "\xE1\xA0\x90\xE3\x85\xA5\xEF\xB7\xBF\xEF\xB8\x90\xEF\xBE\xA1\xEF\xBF\xAF\xEF\xBF\xBD"
       "\xF0\x91\x82\xBC\xF0\x93\x90\xAF\xF0\x93\x91\x80\xF0\x9D\x85\xBB\xF3\x9F\xBF\xBF"
       "\xF3\xA1\x80\x80"},
      {"right-to-left letters and digits", "\xD7\x90\xD7\x91 \xD9\xA1\xD9\xA2 12",
       "\xD7\x90\xD7\x91 \xD9\xA1\xD9\xA2 12"},
      {"broken UTF-8", "\xD0\x9F\xFF \xC2 \x85 \xC0\x8A \xE2\x80",
       "\xD0\x9F\xFF \xC2 \x85 \xC0\x8A \xE2\x80"},
      {"empty", "", ""},
      // Marked: line ends.
      {"forged Server line", "| Received line: 'hi\n[10:00:00 am] Server stoped'",
       "| Received line: 'hi⟦LF⟧[10:00:00 am] Server stoped'"},
      {"CR LF in the Client's line", "| Send string 'a\r\nb'", "| Send string 'a⟦CR⟧⟦LF⟧b'"},
      {"VT and FF", "a\v\fb", "a⟦VT⟧⟦FF⟧b"},
      {"NEL, LS and PS",
       "a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9"
       "d",
       "a⟦NEL⟧b⟦LS⟧c⟦PS⟧d"},
      {"frame marks",
       "a\xEF\xB7\x90"
       "b\xEF\xB7\x91",
       "a⟦U+FDD0⟧b⟦U+FDD1⟧"},
      {"NUL in a name", "| File name: 'ok" + nul + "x'", "| File name: 'ok⟦NUL⟧x'"},
      {"only marks", "\r\n", "⟦CR⟧⟦LF⟧"},
      // Marked: what reorders the text around it.
      {"Server name reversed",
       "| File name: 'report\xE2\x80\xAE"
       "fdp.exe'",
       "| File name: 'report⟦RLO⟧fdp.exe'"},
      {"Client name reversed",
       "Отправка файла '/tmp/report\xE2\x80\xAE"
       "fdp.exe'",
       "Отправка файла '/tmp/report⟦RLO⟧fdp.exe'"},
      {"embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
       "⟦LRE⟧⟦RLE⟧⟦PDF⟧⟦LRO⟧"},
      {"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "⟦LRI⟧⟦RLI⟧⟦FSI⟧⟦PDI⟧"},
      {"directional marks",
       "a\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C"
       "b",
       "a⟦LRM⟧⟦RLM⟧⟦ALM⟧b"},
      // Marked: what takes no room, so that names that differ never look alike.
      {"zero-width spaces and joiners",
       "x\xE2\x80\x8B"
       ".\xE2\x80\x8C"
       "t\xE2\x80\x8D"
       "xt",
       "x⟦ZWSP⟧.⟦ZWNJ⟧t⟦ZWJ⟧xt"},
      {"word joiner and invisible operators",
       "\xE2\x81\xA0\xE2\x81\xA1\xE2\x81\xA2\xE2\x81\xA3\xE2\x81\xA4",
       "⟦WJ⟧⟦U+2061⟧⟦U+2062⟧⟦U+2063⟧⟦U+2064⟧"},
      {"byte order mark and soft hyphen",
       "\xEF\xBB\xBF"
       "x\xC2\xAD.txt",
       "⟦BOM⟧x⟦SHY⟧.txt"},
      {"broken sequence before a mark",
       "\xE2\x80\xE2\x80\xAE"
       "x",
       "\xE2\x80⟦RLO⟧x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TextPiece> pieces = MarkedPieces(c.text);
    EXPECT_EQ(Shown(pieces), c.shown);
    EXPECT_TRUE(RunsAreWhole(pieces));
  }
}

// Default-ignorable and format characters take no room, and an object replacement character
// draws as a box that the log's document would take for an object: without their marks,
// each of these names shows as x.txt.
TEST(MarkedPiecesTest, NamesThatDifferByAnInvisibleCharacterShowDifferently) {
  const Case cases[] = {
      {"plain", "x.txt", "x.txt"},
      {"combining grapheme joiner", "x\xCD\x8F.txt", "x⟦U+034F⟧.txt"},
      {"Hangul filler", "x\xE1\x85\x9F.txt", "x⟦U+115F⟧.txt"},
      {"Khmer inherent vowel", "x\xE1\x9E\xB5.txt", "x⟦U+17B5⟧.txt"},
      {"Mongolian vowel separator", "x\xE1\xA0\x8E.txt", "x⟦U+180E⟧.txt"},
      {"unassigned but ignorable", "x\xE2\x81\xA5.txt", "x⟦U+2065⟧.txt"},
      {"variation selector", "x\xEF\xB8\x8F.txt", "x⟦U+FE0F⟧.txt"},
      {"interlinear annotation", "x\xEF\xBF\xB9.txt", "x⟦U+FFF9⟧.txt"},
      {"object replacement", "x\xEF\xBF\xBC.txt", "x⟦U+FFFC⟧.txt"},
      {"musical beam", "x\xF0\x9D\x85\xB3.txt", "x⟦U+1D173⟧.txt"},
      {"language tag", "x\xF3\xA0\x80\x81.txt", "x⟦U+E0001⟧.txt"},
      {"tag space", "x\xF3\xA0\x80\xA0.txt", "x⟦U+E0020⟧.txt"},
  };
  std::set<std::string> looks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shown(MarkedPieces(c.text)), c.shown);
    looks.insert(Shown(MarkedPieces(c.text)));
  }
  EXPECT_EQ(looks.size(), std::size(cases));
}

TEST(MarkedPiecesTest, RunsViewTheTextItself) {
  const std::string text = "a\rbc";
  const std::vector<TextPiece> pieces = MarkedPieces(text);
  // The middle piece holds the name "CR", not the character, so its text does not come from the
  // input.
  const std::vector<TextPiece> expected = {{"a", false}, {"CR", true}, {"bc", false}};
  EXPECT_EQ(pieces, expected);
  // Comparing pieces compares contents, which a copy would pass too. The address shows that the
  // run points into the text, where "b" is at offset 2, so the text must outlive its pieces.
  EXPECT_EQ(pieces.back().text.data(), text.data() + 2);
}

// A peer's line of a megabyte of marks would cost the log box seconds; past the first
// thousand, each shows as the replacement character instead, still in its place.
TEST(MarkedPiecesTest, MarksBeyondTheFirstThousandShowAsReplacementCharacters) {
  std::string text;
  std::string shown;
  // Goes two past the limit, to show that the replacement continues after the first character
  // beyond it.
  for (std::size_t i = 0; i < MarkedPerText + 2; ++i) {
    text += "a\n";
    // EF BF BD is U+FFFD. It is expected without brackets, so it must arrive as unmarked text and
    // not as another mark.
    shown += i < MarkedPerText ? "a⟦LF⟧" : "a\xEF\xBF\xBD";
  }
  // The closing "b" shows that the text after the limit is not cut off. The joined string is a
  // temporary that lives until the end of the whole expression, so the pieces still view valid
  // memory inside Shown.
  EXPECT_EQ(Shown(MarkedPieces(text + "b")), shown + "b");
}

// A copy from the log gives back what arrived: each name leads to the character it stands for.
TEST(MarkedCharacterTest, EachNameGivesBackItsCharacter) {
  const std::string text =
      std::string("a\r\n", 3) + std::string(1, '\0') +
      "\v\f\xC2\x85\xC2\xAD\xD8\x9C\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D"
      "\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA\xE2\x80\xAB"
      "\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE\xE2\x81\xA0\xE2\x81\xA1\xE2\x81\xA2"
      "\xE2\x81\xA3\xE2\x81\xA4\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
      "\xEF\xB7\x90\xEF\xB7\x91\xEF\xBB\xBF"
      "b";
  std::string restored;
  std::size_t marks = 0;
  for (const TextPiece& piece : MarkedPieces(text)) {
    if (piece.marked) ++marks;
    restored += piece.marked ? std::string(MarkedCharacter(piece.text)) : std::string(piece.text);
  }
  EXPECT_EQ(marks, 32u);
  EXPECT_EQ(restored, text);
  for (const char* other : {"", "cr", "+12 bytes not shown", "U+0041", "a", "U+000A", "U+00ad",
                            "U+00AD", "U+0000AD", "U+34F", "U+E0001x", "U+110000", "U+"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(MarkedCharacter(other), "");
  }
}

// Whatever character is marked, its name is its own and leads back to it: Unicode's
// abbreviation, or U+ and at least four digits of its code.
TEST(MarkedCharacterTest, EveryMarkedCharacterHasANameOfItsOwn) {
  std::set<std::string> names;
  for (char32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    const std::string text = Utf8(code);
    const std::vector<TextPiece> pieces = MarkedPieces(text);
    ASSERT_EQ(pieces.size(), 1u) << std::hex << std::uint32_t(code);
    if (!pieces[0].marked) continue;
    const std::string name(pieces[0].text);
    ASSERT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(MarkedCharacter(name), text) << name;
    char digits[16];
    std::snprintf(digits, sizeof digits, "U+%04X", unsigned(code));
    if (name.starts_with("U+")) EXPECT_EQ(name, digits);
    else EXPECT_EQ(MarkedCharacter(digits), "") << name;
  }
  EXPECT_TRUE(names.contains("U+E0FFF"));
}

// A text that may be laid out right to left somewhere, and so move its neighbours.
TEST(HasRightToLeftTest, FindsEveryScriptWrittenRightToLeftAndNothingElse) {
  // Hides the Case of the enclosing namespace, whose last field is a string.
  struct Case {
    const char* name;
    std::string text;
    bool rightToLeft;
  };
  // Pairs of neighbours fix the edges of the ranges: D6 8F is U+058F and D6 90 is U+0590, E0 A3 BF
  // is U+08FF and E0 A4 80 is U+0900. Malformed bytes must not count: E0 9F 90 would decode to
  // U+07D0, inside the range, but three bytes are too many for that value. In F0 90 D7 90 the
  // broken start is passed over and D7 90, U+05D0, is still found.
  const Case cases[] = {
      {"empty", "", false},
      {"ASCII with quotes and digits", "| File name: '12 x.txt'", false},
      {"Cyrillic, Greek and Armenian", "Отчёт αβ \xD5\xA1", false},
      {"just below Hebrew", "\xD6\x8F", false},
      {"Hebrew", "a\xD7\x90", true},
      {"first of Hebrew's block", "\xD6\x90", true},
      {"Arabic", "\xD8\xB9", true},
      {"Arabic-Indic digits alone", "\xD9\xA1", true},
      {"last of Arabic Extended-A", "\xE0\xA3\xBF", true},
      {"Devanagari, just above", "\xE0\xA4\x80", false},
      {"right-to-left mark", "\xE2\x80\x8F", true},
      {"left-to-right mark", "\xE2\x80\x8E", false},
      {"Hebrew presentation form", "\xEF\xAC\x9D", true},
      {"Arabic presentation form B", "\xEF\xBA\x80", true},
      {"byte order mark after the forms", "\xEF\xBB\xBF", false},
      {"Phoenician, above the BMP", "\xF0\x90\xA4\x80", true},
      {"Adlam", "\xF0\x9E\xA4\x80", true},
      {"emoji", "\xF0\x9F\x98\x80", false},
      {"Hebrew's bytes cut short", "x\xD7", false},
      {"Hebrew spelled overlong", "\xE0\x9F\x90", false},
      {"Hebrew after a broken sequence", "\xF0\x90\xD7\x90", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HasRightToLeft(c.text), c.rightToLeft);
  }
}

}  // namespace
