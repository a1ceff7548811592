#include "common/core/text.h"

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <type_traits>

namespace {

// The text read as a sign and magnitude. Decimal magnitudes must fit the signed range
// (the magnitude of the most negative value included); hex magnitudes may use the type's
// full unsigned width and are reinterpreted as two's complement, so $FFFFFFFF is -1 for
// 32 bits; more digits than that are out of range.
template <typename Signed>
class IntegerReader {
public:
  using Unsigned = std::make_unsigned_t<Signed>;

  explicit IntegerReader(std::string_view text) : text_(text) {}

  [[nodiscard]] std::optional<Signed> Read() {
    SkipBlanks();
    const bool negative = ReadSign();
    const bool hex = ReadHexPrefix();
    const std::optional<Unsigned> magnitude = hex ? ReadDigits(16) : ReadDigits(10);
    if (!magnitude || pos_ != text_.size()) return std::nullopt;
    if (!hex && !FitsSigned(*magnitude, negative)) return std::nullopt;
    // Unsigned negation wraps, which is exactly two's complement negation.
    const Unsigned bits = negative ? Unsigned(0) - *magnitude : *magnitude;
    return static_cast<Signed>(bits);
  }

private:
  static bool FitsSigned(Unsigned magnitude, bool negative) {
    const Unsigned max = static_cast<Unsigned>(std::numeric_limits<Signed>::max());
    return magnitude <= (negative ? max + 1 : max);
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  bool ReadSign() {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c != '+' && c != '-') return false;
    ++pos_;
    return c == '-';
  }

  bool ReadHexPrefix() {
    const std::string_view rest = text_.substr(pos_);
    if (rest.starts_with('$') || rest.starts_with('x') || rest.starts_with('X')) {
      pos_ += 1;
      return true;
    }
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
      pos_ += 2;
      return true;
    }
    return false;
  }

  static int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
  }

  // At least one digit; nullopt when there is none or the magnitude exceeds Unsigned.
  std::optional<Unsigned> ReadDigits(unsigned base) {
    const std::size_t start = pos_;
    Unsigned value = 0;
    constexpr Unsigned limit = std::numeric_limits<Unsigned>::max();
    for (; pos_ < text_.size(); ++pos_) {
      const int digit = DigitValue(text_[pos_]);
      if (digit >= static_cast<int>(base)) break;
      if (value > (limit - static_cast<Unsigned>(digit)) / base) return std::nullopt;
      value = value * base + static_cast<Unsigned>(digit);
    }
    if (pos_ == start) return std::nullopt;
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Kept on purpose, with who relies on it: docs/compatibility.md.
template <typename Signed>
StatusOr<Signed> Parse(std::string_view text) {
  const std::optional<Signed> value = IntegerReader<Signed>(text).Read();
  if (!value) return Status::Refused("'" + std::string(text) + "' is not a valid integer value");
  return *value;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

bool IsBlankText(std::string_view text) {
  for (const char c : text)
    if (!IsBlank(c)) return false;
  return true;
}

// Kept on purpose, with who relies on it: docs/compatibility.md.
std::string Quoted(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '\'';
  for (const char c : text) {
    if (c == '\'') result += '\'';
    result += c;
  }
  result += '\'';
  return result;
}

std::string Trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

StatusOr<std::int32_t> ParseInt32(std::string_view text) { return Parse<std::int32_t>(text); }

StatusOr<std::int64_t> ParseInt64(std::string_view text) { return Parse<std::int64_t>(text); }

std::string_view FinalComponent(std::string_view path, std::string_view separators) {
  const std::size_t last = path.find_last_of(separators);
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

namespace {

// Fixed notation with `decimals` digits, whatever the locale's decimal point.
std::string Fixed(double value, int decimals) {
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace

std::string ByteAmount(double bytes) {
  static constexpr std::array<const char*, 7> Units{"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  // 999.5 and up would round to four figures, so they take the next unit.
  while (unit + 1 < Units.size() && bytes >= 999.5) {
    bytes /= 1024;
    ++unit;
  }
  const int decimals = unit > 0 && bytes < 99.95 ? 1 : 0;
  return Fixed(bytes, decimals) + " " + Units[unit];
}
