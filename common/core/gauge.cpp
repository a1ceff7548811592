#include "common/core/gauge.h"

#include <bit>
#include <limits>
#include <optional>

// Kept on purpose, with who relies on it: docs/compatibility.md.
// The percentage is worked out in integers so that every platform gets what an x87
// extended value (64-bit significand) would give, whatever its own long double is.
namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t Percent = ProgressMax;

// mantissa * 2^exponent, with the mantissa's top bit set: a positive extended value.
struct Extended {
  std::uint64_t mantissa;
  int exponent;
};

int BitLength(u128 value) {
  const auto high = static_cast<std::uint64_t>(value >> 64);
  if (high != 0) return 64 + std::bit_width(high);
  return std::bit_width(static_cast<std::uint64_t>(value));
}

// value / 2^shift rounded to nearest, ties to even; shift from 1 to 127.
u128 ShiftRounded(u128 value, int shift) {
  const u128 quotient = value >> shift;
  const u128 remainder = value & ((u128(1) << shift) - 1);
  const u128 half = u128(1) << (shift - 1);
  if (remainder > half || (remainder == half && (quotient & 1) != 0)) return quotient + 1;
  return quotient;
}

// A positive exact value * 2^exponent, rounded to a 64-bit significand.
Extended Rounded(u128 value, int exponent) {
  const int excess = BitLength(value) - 64;
  if (excess < 0) return {static_cast<std::uint64_t>(value << -excess), exponent + excess};
  if (excess > 0) {
    value = ShiftRounded(value, excess);
    exponent += excess;
    if (BitLength(value) > 64) {  // rounding carried into a new top bit; the low bit is 0
      value >>= 1;
      exponent += 1;
    }
  }
  return {static_cast<std::uint64_t>(value), exponent};
}

// numerator / denominator, both positive, rounded to a 64-bit significand. The numerator
// is scaled so that the integer quotient has exactly 64 bits; the remainder then decides
// the rounding.
Extended Quotient(std::uint64_t numerator, std::uint64_t denominator) {
  int scale = 64 - std::bit_width(numerator) + std::bit_width(denominator);
  u128 quotient = (u128(numerator) << scale) / denominator;
  if (BitLength(quotient) > 64) --scale;
  const u128 scaled = u128(numerator) << scale;
  quotient = scaled / denominator;
  const u128 twiceRemainder = (scaled % denominator) * 2;
  if (twiceRemainder > denominator || (twiceRemainder == denominator && (quotient & 1) != 0)) {
    ++quotient;
  }
  if (BitLength(quotient) > 64) {
    quotient >>= 1;
    --scale;
  }
  return {static_cast<std::uint64_t>(quotient), -scale};
}

// The nearest integer, ties to even, saturated to the int64 range.
std::int64_t NearestInteger(Extended value) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  if (value.exponent >= 0) return max;  // at least 2^63
  const int shift = -value.exponent;
  if (shift > 64) return 0;  // below one half
  const u128 integer = ShiftRounded(value.mantissa, shift);
  return integer > u128(max) ? max : static_cast<std::int64_t>(integer);
}

// The value without the extended roundings, where they cannot change it: a position within
// the size and small enough for 200 * position to fit, whose percentage lies further from a
// half than those roundings can move it (about 100 * 2^-63). Empty otherwise. A transfer
// reports every 4 KiB, and this costs one integer division where the exact way costs three
// of 128 bits.
std::optional<std::int64_t> PlainValue(std::uint64_t position, std::uint64_t size) {
  constexpr std::uint64_t Largest = (std::uint64_t(1) << 56);  // 200 * 2^56 < 2^64
  if (position > size || position > Largest) return std::nullopt;
  // The percentage is (halves + rest / size) / 2: `halves` whole halves of a percent.
  const std::uint64_t halves = 2 * Percent * position / size;
  const std::uint64_t rest = 2 * Percent * position % size;
  // How far, in size-ths of a half, the percentage lies from the half that rounding turns at.
  const std::uint64_t fromHalf = halves % 2 == 0 ? size - rest : rest;
  if (fromHalf <= (size >> 48) + 1) return std::nullopt;
  return std::int64_t((halves + 1) / 2);
}

}  // namespace

std::int64_t GaugeValue(std::int64_t position, std::int64_t size) {
  if (position <= 0 || size <= 0) return 0;
  if (const auto plain = PlainValue(std::uint64_t(position), std::uint64_t(size))) return *plain;
  const Extended ratio =
      Quotient(static_cast<std::uint64_t>(position), static_cast<std::uint64_t>(size));
  const Extended percent = Rounded(u128(ratio.mantissa) * Percent, ratio.exponent);
  return NearestInteger(percent);
}

std::int64_t NextGaugeChange(std::int64_t position, std::int64_t size) {
  const std::int64_t value = GaugeValue(position, size);
  if (value == ProgressMax) return size + 1;  // what the end gives, and never falls below
  // The answer lies in (low, high]: the value still holds at low and no more at high.
  std::int64_t low = position;
  std::int64_t high = size;
  while (high - low > 1) {
    const std::int64_t middle = low + (high - low) / 2;
    if (GaugeValue(middle, size) == value) low = middle;
    else high = middle;
  }
  return high;
}
