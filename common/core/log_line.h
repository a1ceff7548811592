#pragma once
// The activity log's line format: "[" time of day "] " text, one line per call.
#include <ctime>
#include <string>
#include <string_view>

// The log's block conventions, the same in both programs: a message or transfer opens and
// closes a block; a connection given up on is one line of its own.
inline constexpr std::string_view BlockOpen = "|------------------------------";
inline constexpr std::string_view BlockClose = "+------------------------------";
inline constexpr std::string_view AbortLine = "# Abort connection...";

// The user's long time format, as far as the log needs it.
struct TimeFormat {
  bool twelveHour = true;
  bool leadingZero = false;
  std::string separator = ":";
  std::string am = "am";
  std::string pm = "pm";
  bool dayPeriodFirst = false;  // "PM 3:04:05" rather than "3:04:05 PM"

  // Read from the LC_TIME category of the environment (LC_ALL, LC_TIME, LANG); the
  // fallback above where the locale gives no usable time format.
  [[nodiscard]] static TimeFormat FromEnvironment();
  [[nodiscard]] static TimeFormat FromLocaleName(const char* name);

  [[nodiscard]] std::string Format(int hour, int minute, int second) const;

  bool operator==(const TimeFormat&) const = default;
};

// "[" + the time of `when` in `format` + "] " + text, the text as it is: the log box marks
// what in it could break the line (marked_text.h).
[[nodiscard]] std::string LogLine(const TimeFormat& format, const std::tm& when,
                                  std::string_view text);

// The same line stamped with the current local time in the environment's format.
// Thread-safe.
[[nodiscard]] std::string LogLineNow(std::string_view text);
