/*
 * Exercises the text helpers: integer parsing at two widths, quoting, trimming and taking the last
 * part of a path. The integer tests are typed, so one body runs for both widths and reaches the
 * conversion and its limit cases through the Width traits; texts that mean the same at either
 * width stand in the bodies themselves. The tests are table driven: each row's name goes into a
 * scoped trace, and a mismatch is recorded without leaving the loop, so later rows still run.
 */
#include "common/core/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

template <typename T>
struct ValidCase {
  const char* name;
  std::string text;
  T expected;
};

struct InvalidCase {
  const char* name;
  // Held as a std::string because one row has an embedded NUL, at which a plain C string would
  // end.
  std::string text;
};

// What sets each width apart: its conversion, and the cases at and beyond its limits.
template <typename T>
struct Width;

template <>
struct Width<std::int32_t> {
  static constexpr char Name[] = "ParseInt32";
  static StatusOr<std::int32_t> Parse(std::string_view text) { return ParseInt32(text); }
  static std::vector<ValidCase<std::int32_t>> Valid() {
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    // Hex digits give a bit pattern, while decimal digits give a magnitude held to the signed
    // range. $FFFFFFFF sets all 32 bits and so reads as -1; the minus sign applies after that,
    // which makes -$FFFFFFFF equal to -(-1) = 1.
    return {
        {"max", "2147483647", 2147483647},         {"min", "-2147483648", min},
        {"hex full width wraps", "$FFFFFFFF", -1}, {"hex top bit", "$80000000", min},
        {"negated wrapped hex", "-$FFFFFFFF", 1},
    };
  }
  static std::vector<InvalidCase> Invalid() {
    // The last two rows catch a conversion that reads into 64 bits and then truncates: $100000000
    // would come out as 0 and 9223372036854775807 as -1, both looking like valid results.
    return {
        {"above max", "2147483648"},           {"below min", "-2147483649"},
        {"far above", "99999999999999999999"}, {"hex above width", "$100000000"},
        {"64-bit max", "9223372036854775807"},
    };
  }
};

template <>
struct Width<std::int64_t> {
  static constexpr char Name[] = "ParseInt64";
  static StatusOr<std::int64_t> Parse(std::string_view text) { return ParseInt64(text); }
  static std::vector<ValidCase<std::int64_t>> Valid() {
    // The minimum cannot be written as a literal: the minus is an operator applied to
    // 9223372036854775808, which is already one beyond the largest signed 64-bit value.
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // Negating the top bit alone gives the same pattern again, since 0 - 2^63 modulo 2^64 is 2^63,
    // so -$8000000000000000 is the minimum and not an overflow.
    return {
        {"beyond 32 bits", "2147483648", 2147483648LL},
        {"max", "9223372036854775807", max},
        {"min", "-9223372036854775808", min},
        {"hex beyond 32 bits", "$100000000", 0x100000000LL},
        {"hex full width wraps", "$FFFFFFFFFFFFFFFF", -1},
        {"hex top bit", "0x8000000000000000", min},
        {"negated hex top bit", "-$8000000000000000", min},
    };
  }
  static std::vector<InvalidCase> Invalid() {
    // 18446744073709551615 fits an unsigned 64-bit value and would wrap to -1, and the next number
    // would wrap to 0. Both must be refused, because wrapping is allowed for hex only.
    return {
        {"max plus one", "9223372036854775808"},
        {"min minus one", "-9223372036854775809"},
        {"unsigned max", "18446744073709551615"},
        {"unsigned max plus one", "18446744073709551616"},
        {"hex above width", "$10000000000000000"},
    };
  }
};

// ParseInt32 and ParseInt64 read the same texts; only their limits differ.
template <typename T>
class ParseIntTest : public testing::Test {};
using Widths = testing::Types<std::int32_t, std::int64_t>;
// GoogleTest asks this type for the suffix of each typed suite, so a failure names the conversion
// instead of a bare type index.
struct WidthName {
  template <typename T>
  static std::string GetName(int) {
    return Width<T>::Name;
  }
};
TYPED_TEST_SUITE(ParseIntTest, Widths, WidthName);

TYPED_TEST(ParseIntTest, ConvertsWholeTexts) {
  // The expected values must fit both widths. $000000001 has nine digits, one more than 32 bits
  // need, so the width check has to go by value and not by digit count.
  std::vector<ValidCase<TypeParam>> cases = {
      {"digits", "5", 5},
      {"zero", "0", 0},
      {"leading zeros", "007", 7},
      {"leading blanks", "   5", 5},
      {"two leading blanks", "  11", 11},
      {"plus", "+5", 5},
      {"minus", "-5", -5},
      {"blank then sign", " -5", -5},
      {"dollar hex", "$1F", 31},
      {"lower x hex", "x1f", 31},
      {"upper X hex", "X1F", 31},
      {"0x hex", "0x1f", 31},
      {"0X hex", "0X1F", 31},
      {"0X hex mixed case", "0X1fA", 0x1FA},
      {"negative hex", "-$10", -16},
      {"hex with leading zeros", "$000000001", 1},
      {"port", "4443", 4443},
  };
  const std::vector<ValidCase<TypeParam>> own = Width<TypeParam>::Valid();
  cases.insert(cases.end(), own.begin(), own.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Width<TypeParam>::Parse(c.text).Value(), c.expected);
  }
}

TYPED_TEST(ParseIntTest, RefusesOtherTexts) {
  // Blanks count only in front of the sign or digits, and only the space character does. The
  // embedded NUL row passes its length, 2, so that the NUL belongs to the text; a parser that
  // stops at a NUL would accept it as 5.
  std::vector<InvalidCase> cases = {
      {"empty", ""},
      {"blank only", " "},
      {"plus alone", "+"},
      {"minus alone", "-"},
      {"dollar alone", "$"},
      {"x alone", "x"},
      {"0x alone", "0x"},
      {"sign then blank", "+ 5"},
      {"trailing blank", "1 "},
      {"leading tab", "\t5"},
      {"double minus", "--5"},
      {"plus minus", "+-5"},
      {"letters", "abc"},
      {"digit then x", "5x"},
      {"hex digit without prefix", "1f"},
      {"bad hex digit", "$1G"},
      {"double prefix", "0x$1"},
      {"prefix after digits", "00x1"},
      {"blank after prefix", "$ 1"},
      {"decimal point", "1.5"},
      {"trailing CR", "5\r"},
      {"embedded NUL", std::string("5\0", 2)},
      {"high byte", "5\xA0"},
  };
  const std::vector<InvalidCase> own = Width<TypeParam>::Invalid();
  cases.insert(cases.end(), own.begin(), own.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Width<TypeParam>::Parse(c.text).IsOk());
  }
}

TYPED_TEST(ParseIntTest, RefusalQuotesTheTextAsGiven) {
  const std::vector<InvalidCase> cases = {
      {"letters", "abc"},
      {"empty", ""},
      {"blanks kept", " 5 "},
      {"quote not doubled", "it's"},
      {"digits then letters", "12ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected message is joined by hand because Quoted would double the inner quote: it's
    // must appear as 'it's', not as 'it''s'.
    EXPECT_EQ(Width<TypeParam>::Parse(c.text).GetStatus(),
              Status::Refused("'" + c.text + "' is not a valid integer value"));
  }
}

struct TextCase {
  const char* name;
  std::string text;
  std::string expected;
};

TEST(QuotedTest, EnclosesAndDoublesQuotes) {
  // A lone quote becomes four: two that enclose and two for the doubled one.
  const std::vector<TextCase> cases = {
      {"plain", "Test line", "'Test line'"}, {"empty", "", "''"},
      {"inner quote", "it's", "'it''s'"},    {"quote only", "'", "''''"},
      {"quotes at ends", "'a'", "'''a'''"},  {"double quotes untouched", "\"a\"", "'\"a\"'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quoted(c.text), c.expected);
  }
}

TEST(TrimmedTest, StripsControlBytesAndBlanksAtBothEnds) {
  // Bytes from 0x00 to 0x20 go, while 0x7F and above stay. The high bytes are negative where char
  // is signed, so a signed comparison with the blank would strip them by mistake. Literals are
  // split after some hex escapes because a following letter such as a would be read as another hex
  // digit.
  const std::vector<TextCase> cases = {
      {"nothing to trim", "abc", "abc"},
      {"spaces", "  abc  ", "abc"},
      {"tabs CR LF", "\t\r\nabc\r\n\t", "abc"},
      {"other control bytes", std::string("\x01\x1F") + "abc" + std::string("\0\x1B", 2), "abc"},
      {"inner blanks kept", " a \t b ", "a \t b"},
      {"high bytes kept", "\xA0 abc \xFF", "\xA0 abc \xFF"},
      {"UTF-8 kept", " \xD0\x9F\xD1\x80 ", "\xD0\x9F\xD1\x80"},
      {"DEL kept",
       "\x7F"
       "a\x7F",
       "\x7F"
       "a\x7F"},
      {"all blank", " \t\r\n ", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Trimmed(c.text), c.expected);
  }
}

TEST(FinalComponentTest, TakesTextAfterLastSeparator) {
  struct Case {
    const char* name;
    std::string path;
    std::string separators;
    std::string expected;
  };
  // The separators are a set of single characters, and the rightmost match of any of them decides:
  // a/b\c:d gives d. A path ending in a separator gives an empty result, and without a match the
  // whole path comes back.
  const std::vector<Case> cases = {
      {"no separator", "notes.txt", "\\/:", "notes.txt"},
      {"backslash", "C:\\dir\\notes.txt", "\\:", "notes.txt"},
      {"drive only", "C:notes.txt", "\\:", "notes.txt"},
      {"slash", "../x.txt", "\\/:", "x.txt"},
      {"mixed, last wins", "a/b\\c:d", "\\/:", "d"},
      {"slash not a separator", "a\\b/c", "\\:", "b/c"},
      {"trailing separator", "dir\\", "\\", ""},
      {"empty", "", "\\", ""},
      {"no separators given", "a/b", "", "a/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::string(FinalComponent(c.path, c.separators)), c.expected);
  }
}

}  // namespace
