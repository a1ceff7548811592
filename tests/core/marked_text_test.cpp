/*
 * Checks how a text is split into plain runs and named marks, how a name leads back to its
 * character, and how right-to-left text is detected. The main table passes each text through
 * MarkedPieces and compares the result as one string made by Shown, while RunsAreWhole checks the
 * run boundaries which that string hides. Further tests cover what the runs point to, the limit on
 * marks and the way back through MarkedCharacter. HasRightToLeft has a table of its own.
 */
#include "common/core/marked_text.h"

#include <gtest/gtest.h>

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
  // Made by count, because a literal converted to a string would end at its first zero byte.
  const std::string nul(1, '\0');
  // Some literals are split after a byte because a hex escape swallows all hex digits that follow:
  // "\x85b" would be read as one number. Marks are found by decoded character, not by byte: E2 80
  // AE is U+202E and becomes RLO, while a lone 85 is no NEL and the overlong C0 8A is no LF. After
  // a broken sequence, decoding must resume at the next lead byte, so E2 80 E2 80 AE keeps its
  // first two bytes and still marks the rest.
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
      {"neighbours of the separators", "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"neighbours of the frame marks", "\xEF\xB7\x8F\xEF\xB7\x92", "\xEF\xB7\x8F\xEF\xB7\x92"},
      {"neighbours of the invisible ones",
       "\xC2\xAC\xC2\xAE\xD8\x9B\xD8\x9D\xE2\x80\x8A\xE2\x80\x90\xE2\x81\x9F\xE2\x81\xA5"
       "\xEF\xBB\xBE\xEF\xBF\xBE",
       "\xC2\xAC\xC2\xAE\xD8\x9B\xD8\x9D\xE2\x80\x8A\xE2\x80\x90\xE2\x81\x9F\xE2\x81\xA5"
       "\xEF\xBB\xBE\xEF\xBF\xBE"},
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
  // Holds each marked character once between two plain letters. The zero byte is added by count,
  // since it would end a literal.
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
    // A mark carries a name, so "CR" has to be turned back into "\r", while a run is copied
    // unchanged.
    restored += piece.marked ? std::string(MarkedCharacter(piece.text)) : std::string(piece.text);
  }
  // Without the count, a character that was wrongly left unmarked would pass through in a run, and
  // the restored text would still match.
  EXPECT_EQ(marks, 32u);
  EXPECT_EQ(restored, text);
  // Names are matched exactly, so "cr" is not CR, and the form U+0041 does not help a character
  // that is never marked. An unknown name gives an empty result, which differs from the single
  // zero byte that NUL gives.
  for (const char* other : {"", "cr", "+12 bytes not shown", "U+0041", "a"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(MarkedCharacter(other), "");
  }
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
