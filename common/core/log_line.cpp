#include "common/core/log_line.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <optional>
#include <utility>
#include <vector>

namespace {

// A loaded LC_TIME locale, freed when it goes out of scope.
class TimeLocale {
public:
  explicit TimeLocale(const char* name) : locale_(newlocale(LC_TIME_MASK, name, locale_t{})) {}
  ~TimeLocale() {
    if (locale_ != locale_t{}) freelocale(locale_);
  }
  TimeLocale(const TimeLocale&) = delete;
  TimeLocale& operator=(const TimeLocale&) = delete;

  [[nodiscard]] bool Loaded() const { return locale_ != locale_t{}; }
  // Copied, since the locale owns the text it hands out.
  [[nodiscard]] std::string Item(nl_item item) const { return nl_langinfo_l(item, locale_); }

private:
  locale_t locale_;
};

// One piece of a strftime-style format: a run of literal text, or a conversion.
struct Piece {
  char conversion = 0;  // 0 for literal text
  char flag = 0;        // '-' or '_' (no zero), '0' (zero), or 0 for the default
  std::string text;
};

// Splits a format into pieces, expanding the shorthands for a time (%T, %R, %r) into
// their parts; any other conversion (%X among them) stays a piece of its own.
class FormatSplitter {
public:
  explicit FormatSplitter(std::string ampmFormat) : ampmFormat_(std::move(ampmFormat)) {
    if (ampmFormat_.empty()) ampmFormat_ = "%I:%M:%S %p";
  }

  [[nodiscard]] std::vector<Piece> Split(std::string_view format) {
    pieces_.clear();
    Append(format, 0);
    return pieces_;
  }

private:
  static constexpr int MaxDepth = 3;  // %r may hold %T; deeper nesting is a broken locale

  void Append(std::string_view format, int depth) {
    std::size_t i = 0;
    while (i < format.size()) {
      if (format[i] != '%' || i + 1 == format.size()) {
        AddLiteral(format[i++]);
        continue;
      }
      i = AppendConversion(format, i + 1, depth);
    }
  }

  // Reads the conversion whose flags start at `i`; returns the index after it.
  std::size_t AppendConversion(std::string_view format, std::size_t i, int depth) {
    char flag = 0;
    while (i < format.size() &&
           std::string_view("-_0^#").find(format[i]) != std::string_view::npos) {
      if (format[i] != '^' && format[i] != '#') flag = format[i];
      ++i;
    }
    while (i < format.size() && (std::isdigit(static_cast<unsigned char>(format[i])) != 0 ||
                                 format[i] == 'E' || format[i] == 'O')) {
      ++i;
    }
    if (i == format.size()) return i;
    const char conversion = format[i];
    if (conversion == '%') {
      AddLiteral('%');
    } else if (!Expand(conversion, depth)) {
      pieces_.push_back(Piece{conversion, flag, {}});
    }
    return i + 1;
  }

  bool Expand(char conversion, int depth) {
    if (depth >= MaxDepth) return false;
    if (conversion == 'T') Append("%H:%M:%S", depth + 1);
    else if (conversion == 'R') Append("%H:%M", depth + 1);
    else if (conversion == 'r') Append(ampmFormat_, depth + 1);
    else return false;
    return true;
  }

  void AddLiteral(char c) {
    if (pieces_.empty() || pieces_.back().conversion != 0) pieces_.push_back(Piece{});
    pieces_.back().text += c;
  }

  std::string ampmFormat_;
  std::vector<Piece> pieces_;
};

bool IsHour(char conversion) {
  return std::string_view("HkIl").find(conversion) != std::string_view::npos;
}

std::string Lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The hour, the literal separator and the minute, in that order; nullopt when the format
// shows no hour followed by minutes.
std::optional<TimeFormat> ParseClock(const std::vector<Piece>& pieces, std::size_t hour) {
  TimeFormat result;
  result.separator.clear();
  std::size_t i = hour + 1;
  for (; i < pieces.size() && pieces[i].conversion == 0; ++i) result.separator += pieces[i].text;
  if (i == pieces.size() || pieces[i].conversion != 'M') return std::nullopt;
  const Piece& h = pieces[hour];
  result.twelveHour = h.conversion == 'I' || h.conversion == 'l';
  result.leadingZero =
      h.flag == '0' || (h.flag == 0 && (h.conversion == 'H' || h.conversion == 'I'));
  return result;
}

// Where the day period stands and its texts (%P writes them in lower case).
void ApplyDayPeriod(const std::vector<Piece>& pieces, std::size_t hour, const TimeLocale& locale,
                    TimeFormat& result) {
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const char c = pieces[p].conversion;
    if (c != 'p' && c != 'P') continue;
    result.dayPeriodFirst = p < hour;
    const std::string am = locale.Item(AM_STR);
    const std::string pm = locale.Item(PM_STR);
    if (!am.empty()) result.am = c == 'P' ? Lowered(am) : am;
    if (!pm.empty()) result.pm = c == 'P' ? Lowered(pm) : pm;
    return;
  }
}

std::optional<TimeFormat> Parse(const std::vector<Piece>& pieces, const TimeLocale& locale) {
  std::size_t hour = 0;
  while (hour < pieces.size() && !IsHour(pieces[hour].conversion)) ++hour;
  if (hour == pieces.size()) return std::nullopt;
  std::optional<TimeFormat> result = ParseClock(pieces, hour);
  if (result && result->twelveHour) ApplyDayPeriod(pieces, hour, locale, *result);
  return result;
}

void AppendNumber(std::string& out, int value, bool twoDigits) {
  if (twoDigits && value >= 0 && value < 10) out += '0';
  out += std::to_string(value);
}

}  // namespace

// Kept on purpose, with who relies on it: docs/compatibility.md.
// The "C" and "POSIX" locales say "%H:%M:%S", so they give a 24-hour clock with leading
// zeros; the fallback is only for a locale that cannot be loaded or has no usable format.
TimeFormat TimeFormat::FromLocaleName(const char* name) {
  const TimeLocale locale(name);
  if (!locale.Loaded()) return TimeFormat{};
  FormatSplitter splitter(locale.Item(T_FMT_AMPM));
  return Parse(splitter.Split(locale.Item(T_FMT)), locale).value_or(TimeFormat{});
}

TimeFormat TimeFormat::FromEnvironment() { return FromLocaleName(""); }

std::string TimeFormat::Format(int hour, int minute, int second) const {
  std::string out;
  const bool afternoon = hour >= 12;
  if (twelveHour && dayPeriodFirst) out += (afternoon ? pm : am) + " ";
  int shown = hour;
  if (twelveHour) shown = hour % 12 == 0 ? 12 : hour % 12;
  AppendNumber(out, shown, leadingZero);
  out += separator;
  AppendNumber(out, minute, true);
  out += separator;
  AppendNumber(out, second, true);
  if (twelveHour && !dayPeriodFirst) out += " " + (afternoon ? pm : am);
  return out;
}

std::string LogLine(const TimeFormat& format, const std::tm& when, std::string_view text) {
  return "[" + format.Format(when.tm_hour, when.tm_min, when.tm_sec) + "] " + std::string(text);
}

std::string LogLineNow(std::string_view text) {
  static const TimeFormat format = TimeFormat::FromEnvironment();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return LogLine(format, local, text);
}
