#include "common/core/gauge.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t Max64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t Min64 = std::numeric_limits<std::int64_t>::min();

TEST(GaugeValueTest, KnownPercentages) {
  struct Case {
    const char* name;
    std::int64_t position;
    std::int64_t size;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"reset", 0, 0, 0},
      {"empty size", 10, 0, 0},
      {"nothing yet", 0, 200, 0},
      {"negative position", -5, 200, 0},
      {"negative size", 5, -200, 0},
      {"both negative", -5, -200, 0},
      {"most negative position", Min64, 1, 0},
      {"quarter", 50, 200, 25},
      {"complete", 200, 200, 100},
      {"half of one percent goes to even 0", 1, 200, 0},
      {"1.5 goes to 2", 3, 200, 2},
      {"2.5 goes to 2", 5, 200, 2},
      {"3.5 goes to 4", 7, 200, 4},
      {"0.295 is held below its value", 59, 200, 29},
      {"one third", 1, 3, 33},
      {"two thirds", 2, 3, 67},
      {"beyond the size, not clamped", 300, 200, 150},
      {"huge complete", Max64, Max64, 100},
      {"huge size", 1, Max64, 0},
      {"one byte short of a huge file", Max64 - 1, Max64, 100},
      {"half of a huge file", Max64 / 2, Max64 - 1, 50},
      {"large exact", 1LL << 62, 1LL << 61, 200},
      {"saturates", Max64, 1, Max64},
      // Mantissa times 100 lies 24 below 2^70 and rounds up into a new top bit.
      {"product rounds up to a power of two", 5902958103587056517LL, 1LL << 62, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GaugeValue(c.position, c.size), c.expected);
  }
}

// Every step of a transfer reaches 100 exactly at its end and never goes back.
TEST(GaugeValueTest, RisesMonotonicallyToHundred) {
  for (const std::int64_t size : {1LL, 7LL, 199LL, 4096LL, 100003LL}) {
    SCOPED_TRACE(size);
    std::int64_t last = 0;
    const std::int64_t step = size / 997 + 1;
    for (std::int64_t position = 0; position <= size; position += step) {
      const std::int64_t value = GaugeValue(position, size);
      ASSERT_GE(value, last) << "at position " << position;
      last = value;
    }
    EXPECT_EQ(GaugeValue(size, size), 100);
  }
}

// The value holds from a position up to the next change, and changes there; checked against
// every position of small sizes and around the changes of a large one.
TEST(NextGaugeChangeTest, FindsTheFirstPositionWithAnotherValue) {
  for (const std::int64_t size : {1LL, 2LL, 3LL, 7LL, 199LL, 200LL, 4096LL}) {
    SCOPED_TRACE(size);
    for (std::int64_t position = 1; position <= size; ++position) {
      const std::int64_t next = NextGaugeChange(position, size);
      std::int64_t expected = position + 1;
      while (expected <= size && GaugeValue(expected, size) == GaugeValue(position, size))
        ++expected;
      ASSERT_EQ(next, expected) << "at position " << position;
    }
  }
  constexpr std::int64_t Large = (1LL << 40) + 12345;
  std::int64_t changes = 0;
  for (std::int64_t position = NextGaugeChange(1, Large); position <= Large;
       position = NextGaugeChange(position, Large)) {
    ++changes;
    ASSERT_NE(GaugeValue(position, Large), GaugeValue(position - 1, Large));
  }
  EXPECT_EQ(changes, 100);  // one for each percent
}

// The reference: the three roundings done by the hardware's 80-bit extended type.
std::int64_t ExtendedReference(std::int64_t position, std::int64_t size) {
  volatile long double quotient =
      static_cast<long double>(position) / static_cast<long double>(size);
  volatile long double product = quotient * 100.0L;
  return static_cast<std::int64_t>(std::nearbyintl(product));
}

#if LDBL_MANT_DIG == 64
constexpr bool HasExtended = true;
#else
constexpr bool HasExtended = false;
#endif

class GaugeExtendedTest : public testing::Test {
protected:
  void SetUp() override {
    if (!HasExtended) GTEST_SKIP() << "long double has no 64-bit significand on this platform";
  }

  static void ExpectMatches(std::int64_t position, std::int64_t size) {
    ASSERT_EQ(GaugeValue(position, size), ExtendedReference(position, size))
        << "position " << position << ", size " << size;
  }
};

TEST_F(GaugeExtendedTest, MatchesOnAllSmallPairs) {
  for (std::int64_t size = 1; size <= 400; ++size) {
    for (std::int64_t position = 1; position <= 2 * size; ++position) ExpectMatches(position, size);
  }
}

// Random bit lengths reach huge values, tiny ratios and quotients near every rounding edge.
TEST_F(GaugeExtendedTest, MatchesOnRandomPairsOfAnyMagnitude) {
  std::mt19937_64 random(20240611);
  std::uniform_int_distribution<int> bits(1, 63);
  for (int i = 0; i < 200000; ++i) {
    const std::int64_t size = static_cast<std::int64_t>(random() >> (64 - bits(random))) | 1;
    // Most positions within the size, as in a transfer; some beyond it.
    std::int64_t position = static_cast<std::int64_t>(random() >> (64 - bits(random)));
    if (i % 4 != 0) position = position % size + 1;
    if (position == 0) position = 1;
    const long double percent = static_cast<long double>(position) / size * 100.0L;
    if (percent >= 9.2e18L) continue;  // the reference cannot hold it as an int64
    ExpectMatches(position, size);
  }
}

// Ratios just beside a rounding edge of the percentage: the size is a multiple of 200 and
// the position sits at or next to an odd multiple of size / 200.
TEST_F(GaugeExtendedTest, MatchesNearHalfPercentEdges) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 50000; ++i) {
    const std::int64_t unit = static_cast<std::int64_t>(random() >> (9 + i % 48)) + 1;
    const std::int64_t size = unit * 200;
    const std::int64_t half = unit * (2 * static_cast<std::int64_t>(random() % 100) + 1);
    for (const std::int64_t delta : {-1LL, 0LL, 1LL}) {
      if (half + delta > 0) ExpectMatches(half + delta, size);
    }
  }
}

}  // namespace
