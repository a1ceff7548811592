/*
 * Checks how a TimeFormat is read from a locale and how a log line is stamped with one. The locale
 * tests are parameterized: each case names an installed locale or has one compiled by localedef,
 * reads its format by name, compares that with the expected format and then formats sample times
 * with it. A locale that is not installed or cannot be compiled skips its case, while a format
 * that cannot be used must give the default TimeFormat. The last tests stamp texts at fixed times,
 * and once at the current time.
 */
#include "common/core/log_line.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__ under AddressSanitizer, which brings the leak checker's
// interface with it; Clang is asked through __has_feature instead.
#define LOGLINE_TEST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check has an #if of its own because a preprocessor without __has_feature could not parse the
// call, even behind a defined() in the same condition.
#define LOGLINE_TEST_LSAN 1
#endif
#endif
#ifdef LOGLINE_TEST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The hour is on the 24-hour clock, 0 to 23, even where the expected text is a twelve-hour one.
struct Time {
  int hour;
  int minute;
  int second;
  std::string expected;
};

// A mismatch does not stop the loop, so one run shows every wrong time. An empty list checks
// nothing, which the fallback cases rely on.
void ExpectFormats(const TimeFormat& format, const std::vector<Time>& times) {
  for (const Time& t : times) {
    SCOPED_TRACE(t.expected);
    EXPECT_EQ(format.Format(t.hour, t.minute, t.second), t.expected);
  }
}

bool LocaleInstalled(const char* name) {
  // Asks for LC_TIME alone, as no other category matters here. A zero result means the locale
  // could not be loaded; otherwise the object has served its purpose and is freed at once.
  const locale_t locale = newlocale(LC_TIME_MASK, name, locale_t{});
  if (locale == locale_t{}) return false;
  freelocale(locale);
  return true;
}

// The arguments are positional: swapping the two leading flags, or am with pm, still compiles and
// gives a different expectation.
TimeFormat Make(bool twelveHour, bool leadingZero, std::string separator, std::string am,
                std::string pm, bool dayPeriodFirst) {
  return TimeFormat{twelveHour,    leadingZero,   std::move(separator),
                    std::move(am), std::move(pm), dayPeriodFirst};
}

// The name becomes the suffix of the gtest name, so it must be unique in its suite and made of
// letters, digits and underscores.
struct InstalledLocaleCase {
  const char* name;
  const char* locale;
  TimeFormat expected;
  std::vector<Time> times;
};

// Named by the case alone, so that test listings stay readable.
void PrintTo(const InstalledLocaleCase& c, std::ostream* out) { *out << c.name; }

class InstalledLocaleTest : public testing::TestWithParam<InstalledLocaleCase> {};

TEST_P(InstalledLocaleTest, ReadsTheLocalesTimeFormat) {
  const InstalledLocaleCase& c = GetParam();
  if (!LocaleInstalled(c.locale)) {
    GTEST_SKIP() << "locale " << c.locale << " is not installed (scripts/install-deps.sh adds it)";
  }
  const TimeFormat format = TimeFormat::FromLocaleName(c.locale);
  // Comparing the whole format also covers what the sample times cannot show, such as the day
  // period texts of a 24-hour format.
  EXPECT_EQ(format, c.expected);
  ExpectFormats(format, c.times);
}

const std::vector<Time> TwentyFourHourTimes = {
    {15, 4, 5, "15:04:05"}, {0, 0, 0, "00:00:00"},  {0, 7, 9, "00:07:09"},
    {9, 30, 0, "09:30:00"}, {12, 0, 0, "12:00:00"}, {23, 59, 59, "23:59:59"},
};

// The 24-hour cases expect the default "am" and "pm", although the C locale itself has "AM" and
// "PM": without a day period in the format, the locale's texts are not taken. In the American case
// hour 0 becomes 12 AM, 12 stays 12 PM, and 15 becomes 3, padded to "03".
INSTANTIATE_TEST_SUITE_P(
    Locales, InstalledLocaleTest,
    testing::Values(InstalledLocaleCase{"C", "C", Make(false, true, ":", "am", "pm", false),
                                        TwentyFourHourTimes},
                    InstalledLocaleCase{"POSIX", "POSIX", Make(false, true, ":", "am", "pm", false),
                                        TwentyFourHourTimes},
                    InstalledLocaleCase{"German", "de_DE.UTF-8",
                                        Make(false, true, ":", "am", "pm", false),
                                        TwentyFourHourTimes},
                    InstalledLocaleCase{"American",
                                        "en_US.UTF-8",
                                        Make(true, true, ":", "AM", "PM", false),
                                        {{15, 4, 5, "03:04:05 PM"},
                                         {0, 0, 0, "12:00:00 AM"},
                                         {0, 7, 9, "12:07:09 AM"},
                                         {9, 30, 0, "09:30:00 AM"},
                                         {11, 59, 59, "11:59:59 AM"},
                                         {12, 0, 0, "12:00:00 PM"},
                                         {23, 59, 59, "11:59:59 PM"}}}),
    [](const testing::TestParamInfo<InstalledLocaleCase>& info) { return info.param.name; });

// A name that cannot be loaded gives the default format, whose hours run 12, 1, ... 11 in each
// half of the day: 0 shows as 12 am and 13 as 1 pm.
TEST(FallbackTimeFormatTest, UnknownLocaleGivesTwelveHourWithoutLeadingZero) {
  EXPECT_EQ(TimeFormat::FromLocaleName("xx_NOWHERE.UTF-8"), TimeFormat{});
  ExpectFormats(TimeFormat{}, {
                                  {15, 4, 5, "3:04:05 pm"},
                                  {0, 0, 0, "12:00:00 am"},
                                  {9, 5, 7, "9:05:07 am"},
                                  {11, 59, 59, "11:59:59 am"},
                                  {12, 0, 0, "12:00:00 pm"},
                                  {13, 1, 2, "1:01:02 pm"},
                                  {23, 59, 59, "11:59:59 pm"},
                              });
}

// Points glibc at a directory of compiled locales for the lifetime of the object.
class ScopedLocalePath {
public:
  explicit ScopedLocalePath(const std::filesystem::path& dir) {
    // The value is copied because the pointer from getenv may no longer be good once setenv has
    // replaced the variable.
    if (const char* old = std::getenv("LOCPATH")) previous_ = old;
    setenv("LOCPATH", dir.c_str(), 1);
  }
  ~ScopedLocalePath() {
    // An unset variable is unset again rather than set to an empty string, which would be a
    // different state.
    if (previous_) setenv("LOCPATH", previous_->c_str(), 1);
    else unsetenv("LOCPATH");
  }
  ScopedLocalePath(const ScopedLocalePath&) = delete;
  ScopedLocalePath& operator=(const ScopedLocalePath&) = delete;

private:
  // Empty when LOCPATH was not set at construction.
  std::optional<std::string> previous_;
};

// glibc's newlocale never frees the search list it builds from LOCPATH; that leak is not ours.
class IgnoreLibcLeaks {
public:
#ifdef LOGLINE_TEST_LSAN
  // Allocations this thread makes until the matching enable are left out of the leak report, so
  // the object should live only around the call that leaks.
  IgnoreLibcLeaks() { __lsan_disable(); }
  ~IgnoreLibcLeaks() { __lsan_enable(); }
#else
  IgnoreLibcLeaks() {}   // NOLINT: user-provided so that an unused instance draws no warning
  ~IgnoreLibcLeaks() {}  // NOLINT
#endif
  // A copy would enable twice for one disable, and the leak checker aborts on an unmatched enable.
  IgnoreLibcLeaks(const IgnoreLibcLeaks&) = delete;
  IgnoreLibcLeaks& operator=(const IgnoreLibcLeaks&) = delete;
};

// The four strings go unescaped between double quotes in the locale source: timeFormat as t_fmt,
// and ampmFormat as t_fmt_ampm, which is what %r stands for.
struct CustomLocaleCase {
  const char* name;
  std::string timeFormat;
  std::string ampmFormat;
  std::string am;
  std::string pm;
  TimeFormat expected;
  std::vector<Time> times;
};

// Formats that no installed locale has, compiled into a private locale with localedef.
void PrintTo(const CustomLocaleCase& c, std::ostream* out) { *out << c.name; }

class CustomLocaleTest : public testing::TestWithParam<CustomLocaleCase> {
protected:
  // Compiles a locale whose only real category is LC_TIME; false when that is impossible.
  bool Compile(const CustomLocaleCase& c) {
    const std::filesystem::path source = dir_.Path() / "source";
    WriteFile(source,
              "LC_TIME\n"
              "t_fmt \"" +
                  c.timeFormat +
                  "\"\n"
                  "t_fmt_ampm \"" +
                  c.ampmFormat +
                  "\"\n"
                  "am_pm \"" +
                  c.am + "\";\"" + c.pm +
                  "\"\n"
                  "END LC_TIME\n");
    // The slash in the output path makes localedef write a directory there instead of adding to
    // the system's locales, and -c makes it write the output despite warnings.
    const std::string command = "localedef -c -f ANSI_X3.4-1968 -i '" + source.string() + "' '" +
                                (dir_.Path() / "xx_XX").string() + "' >/dev/null 2>&1";
    // localedef exits non-zero for the categories left out, so only a shell that could not
    // be started counts as a failure here; the compiled category tells the rest.
    if (std::system(command.c_str()) == -1) return false;
    // Also catches a missing localedef: the shell then starts and exits non-zero, but no file
    // appears.
    return std::filesystem::exists(dir_.Path() / "xx_XX" / "LC_TIME");
  }

  TempDir dir_;
};

TEST_P(CustomLocaleTest, ParsesTheFormat) {
  const CustomLocaleCase& c = GetParam();
  if (!Compile(c)) GTEST_SKIP() << "localedef could not compile a test locale";
  // Declared outside the block so that LOCPATH is restored and leak checking is on again before
  // anything is compared.
  TimeFormat format;
  {
    const ScopedLocalePath path(dir_.Path());
    const IgnoreLibcLeaks ignore;
    format = TimeFormat::FromLocaleName("xx_XX");
  }
  EXPECT_EQ(format, c.expected);
  ExpectFormats(format, c.times);
}

// The separator is the text between hour and minute, used for both gaps: "%Hh%Mm%Ss" gives
// 07h04h05, and the trailing "s", like " Uhr", is dropped. %l, %k and the dash flag mean no
// leading zero. %R has no seconds, yet they are shown. %P lowers the locale's texts, "Vm" to "vm".
// A format without minutes, with minutes before the hour, with a conversion between the two, or
// one that refers to itself through %X or %r gives the default as a whole.
INSTANTIATE_TEST_SUITE_P(
    Formats, CustomLocaleTest,
    testing::Values(
        CustomLocaleCase{"PeriodFirstNoZeroDot",
                         "%p %l.%M.%S",
                         "",
                         "vorm",
                         "nachm",
                         Make(true, false, ".", "vorm", "nachm", true),
                         {{15, 4, 5, "nachm 3.04.05"},
                          {0, 0, 0, "vorm 12.00.00"},
                          {12, 0, 0, "nachm 12.00.00"}}},
        CustomLocaleCase{"AmpmShorthandLowerCase",
                         "%r",
                         "%-I:%M:%S %P",
                         "Vm",
                         "Nm",
                         Make(true, false, ":", "vm", "nm", false),
                         {{15, 4, 5, "3:04:05 nm"}, {10, 0, 0, "10:00:00 vm"}}},
        CustomLocaleCase{"TwelveHourWithoutPeriodTexts",
                         "%I:%M:%S %p",
                         "",
                         "",
                         "",
                         Make(true, true, ":", "am", "pm", false),
                         {{15, 4, 5, "03:04:05 pm"}}},
        CustomLocaleCase{"TwentyFourNoZero",
                         "%k.%M.%S Uhr",
                         "",
                         "",
                         "",
                         Make(false, false, ".", "am", "pm", false),
                         {{7, 4, 5, "7.04.05"}, {0, 0, 0, "0.00.00"}, {23, 59, 59, "23.59.59"}}},
        CustomLocaleCase{"TwentyFourDashFlag",
                         "%-H:%M:%S",
                         "",
                         "",
                         "",
                         Make(false, false, ":", "am", "pm", false),
                         {{7, 4, 5, "7:04:05"}}},
        CustomLocaleCase{"ShortShorthand",
                         "%R",
                         "",
                         "",
                         "",
                         Make(false, true, ":", "am", "pm", false),
                         {{7, 4, 5, "07:04:05"}}},
        CustomLocaleCase{"LongSeparator",
                         "%Hh%Mm%Ss",
                         "",
                         "",
                         "",
                         Make(false, true, "h", "am", "pm", false),
                         {{7, 4, 5, "07h04h05"}}},
        CustomLocaleCase{"NoMinutesFallsBack", "%H", "", "", "", TimeFormat{}, {}},
        CustomLocaleCase{"MinutesBeforeHourFallsBack", "%M:%H", "", "", "", TimeFormat{}, {}},
        CustomLocaleCase{
            "ConversionBetweenFallsBack", "%H:%p:%M", "", "AM", "PM", TimeFormat{}, {}},
        CustomLocaleCase{"SelfReferenceFallsBack", "%X", "", "", "", TimeFormat{}, {}},
        CustomLocaleCase{"RecursiveAmpmFallsBack", "%r", "%r", "", "", TimeFormat{}, {}}),
    [](const testing::TestParamInfo<CustomLocaleCase>& info) { return info.param.name; });

// The date fields stay zero; the stamps expected here show only the time of day.
std::tm At(int hour, int minute, int second) {
  std::tm when{};
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  return when;
}

TEST(LogLineTest, StampsTheTextAsItIs) {
  struct Case {
    const char* name;
    TimeFormat format;
    std::tm when;
    std::string text;
    std::string expected;
  };
  const TimeFormat german = Make(false, true, ":", "am", "pm", false);
  // The stamp is the formatted time in brackets and one space, which stays even before an empty
  // text. No line end is added.
  const std::vector<Case> cases = {
      {"plain", german, At(15, 4, 5), "Server stoped", "[15:04:05] Server stoped"},
      {"empty text", german, At(15, 4, 5), "", "[15:04:05] "},
      {"fallback format", TimeFormat{}, At(0, 0, 1), "x", "[12:00:01 am] x"},
      // The log box marks what could break the line; the line itself keeps the bytes.
      {"CR LF kept", german, At(1, 2, 3), "a\r\nb", "[01:02:03] a\r\nb"},
      {"tab and backslash kept", german, At(1, 2, 3), "a\tb\\t", "[01:02:03] a\tb\\t"},
      {"bytes kept", german, At(1, 2, 3), "| File 'it''s' \xD0\x9F",
       "[01:02:03] | File 'it''s' \xD0\x9F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogLine(c.format, c.when, c.text), c.expected);
  }
}

// The clock may tick between the calls, so the line must match the second before or after.
TEST(LogLineNowTest, StampsWithTheCurrentLocalTime) {
  const TimeFormat format = TimeFormat::FromEnvironment();
  // Builds the line LogLineNow should give at second t: the environment's format, local time, and
  // the text with its newline kept.
  const auto lineAt = [&](std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return LogLine(format, local, "now\n");
  };
  const std::time_t before = std::time(nullptr);
  const std::string line = LogLineNow("now\n");
  const std::time_t after = std::time(nullptr);
  EXPECT_TRUE(line == lineAt(before) || line == lineAt(after)) << line;
}

}  // namespace
