/*
 * Drives a TransferMeter with invented times, so rates, stalls and update intervals are checked
 * exactly and without waiting. Small builders make lists of samples; the table feeds a list to a
 * fresh meter and reads its text at a chosen moment. The later tests instead follow one meter
 * through time, where the order of samples and updates matters because the meter remembers what it
 * last gave out.
 */
#include "common/core/transfer_meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = TransferMeter::Clock;

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * KiB;
constexpr std::int64_t GiB = 1024 * MiB;
constexpr std::int64_t Largest = std::numeric_limits<std::int64_t>::max();

// An hour past the clock's epoch, so a default time point is never mistaken for the time of a
// sample.
const Clock::time_point T0 = Clock::time_point() + 1h;

Clock::time_point At(std::chrono::milliseconds offset) { return T0 + offset; }

struct Sample {
  std::int64_t done;
  std::int64_t total;
  std::chrono::milliseconds at;
};
using Samples = std::vector<Sample>;

// A transfer moving `perSpan` bytes every 250 ms, `spans` times, from `done` at `from`.
Samples Steady(std::int64_t total, std::int64_t perSpan, int spans, std::int64_t done = 0,
               std::chrono::milliseconds from = 0ms) {
  Samples samples;
  // Both ends count, so spans of 8 give 9 samples, the last at from + 2000 ms.
  for (int i = 0; i <= spans; ++i) samples.push_back({done + i * perSpan, total, from + i * 250ms});
  return samples;
}

// Times are not shifted: the second list must carry offsets that continue the first.
Samples Then(Samples first, const Samples& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

void Feed(TransferMeter& meter, const Samples& samples) {
  for (const Sample& s : samples) meter.Sample(s.done, s.total, At(s.at));
}

TEST(TransferMeterTest, DetailsOfATransfer) {
  struct Case {
    const char* name;
    Samples samples;
    std::chrono::milliseconds readAt;
    std::string expected;
  };
  // Time left rounds up: after 200 MiB at 100 MiB/s, the other 824 MiB take 8.24 s and show as 9
  // s. Sizes move to the next unit once they would round to 1000 or more, so 1000 bytes read as
  // 1.0 KiB. A slower span pulls the rate only part of the way: 12 MiB in 250 ms is 48 MiB/s, yet
  // 100 falls just to 92.0. A stall counts from the last progress: bytes at 1000 ms mean stalled
  // at 3000 ms, not at 2999.
  const Case cases[] = {
      {"nothing sampled", {}, 0ms, ""},
      {"first sample", {{0, GiB, 0ms}}, 0ms, "0 B of 1.0 GiB"},
      {"no rate from samples a moment apart",
       {{0, GiB, 0ms}, {4 * KiB, GiB, 1ms}},
       1ms,
       "4.0 KiB of 1.0 GiB"},
      {"bytes", {{999, 1000, 0ms}}, 0ms, "999 B of 1.0 KiB"},
      {"KiB", {{1536, 100 * KiB, 0ms}}, 0ms, "1.5 KiB of 100 KiB"},
      {"rounding to 1000 takes the next unit",
       {{999 * KiB, 1023 * KiB + 512, 0ms}},
       0ms,
       "999 KiB of 1.0 MiB"},
      {"MiB of GiB", {{412 * MiB, GiB, 0ms}}, 0ms, "412 MiB of 1.0 GiB"},
      {"sizes near 2^63", {{Largest / 2 + 1, Largest, 0ms}}, 0ms, "4.0 EiB of 8.0 EiB"},
      {"steady rate", Steady(GiB, 25 * MiB, 8), 2000ms, "200 MiB of 1.0 GiB, 100 MiB/s, 9 s left"},
      {"rate follows a slower link smoothly",
       Then(Steady(GiB, 25 * MiB, 16), Steady(GiB, 12 * MiB, 1, 400 * MiB, 4000ms)), 4250ms,
       "412 MiB of 1.0 GiB, 92.0 MiB/s, 7 s left"},
      {"minutes", Steady(126 * MiB, 256 * KiB, 4), 1000ms,
       "1.0 MiB of 126 MiB, 1.0 MiB/s, 2 min 5 s left"},
      {"hours", Steady(11521 * KiB, 256, 4), 1000ms,
       "1.0 KiB of 11.3 MiB, 1.0 KiB/s, 3 h 12 min left"},
      {"beyond any sense", Steady(Largest, 256, 4), 1000ms,
       "1.0 KiB of 8.0 EiB, 1.0 KiB/s, more than 9999 h left"},
      {"last byte", Then(Steady(GiB, 25 * MiB, 4), {{GiB - 1, GiB, 1001ms}}), 1001ms,
       "1.0 GiB of 1.0 GiB, 100 MiB/s, 1 s left"},
      {"no bytes for a while: the rate decays",
       Then(Steady(GiB, 25 * MiB, 4), {{100 * MiB, GiB, 1250ms}, {100 * MiB, GiB, 1500ms}}), 1500ms,
       "100 MiB of 1.0 GiB, 71.7 MiB/s, 13 s left"},
      {"no bytes yet at all", {{0, GiB, 0ms}, {0, GiB, 250ms}}, 250ms, "0 B of 1.0 GiB, 0 B/s"},
      {"just short of a stall", Steady(GiB, 25 * MiB, 4), 2999ms,
       "100 MiB of 1.0 GiB, 100 MiB/s, 10 s left"},
      {"stalled", Steady(GiB, 25 * MiB, 4), 3000ms, "100 MiB of 1.0 GiB, stalled"},
      {"stalled from the start", {{0, GiB, 0ms}}, 2000ms, "0 B of 1.0 GiB, stalled"},
      {"done", Then(Steady(GiB, 25 * MiB, 4), {{GiB, GiB, 1100ms}}), 5000ms,
       "1.0 GiB of 1.0 GiB, done"},
      {"0-byte file", {{0, 0, 0ms}}, 5000ms, "0 B of 0 B, done"},
      {"more than the total", {{300, 200, 0ms}}, 0ms, "300 B of 200 B, done"},
      {"negative position", {{-1, 10, 0ms}}, 0ms, "0 B of 10 B"},
      {"another total starts anew", Then(Steady(GiB, 25 * MiB, 4), {{MiB, 2 * MiB, 1100ms}}),
       1100ms, "1.0 MiB of 2.0 MiB"},
      {"fewer bytes start anew", Then(Steady(GiB, 25 * MiB, 4), {{MiB, GiB, 1100ms}}), 1100ms,
       "1.0 MiB of 1.0 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferMeter meter;
    Feed(meter, c.samples);
    // Read at readAt, which may lie after the last sample; that gap is how a row reaches a stall,
    // or shows that a finished transfer stays done.
    EXPECT_EQ(meter.Text(At(c.readAt)), c.expected);
  }
}

// The details come a few times a second however often a transfer reports, and at once when
// the transfer starts, ends, stalls or moves again.
TEST(TransferMeterTest, DetailsAreDueAtChangesAndEveryQuarterSecond) {
  TransferMeter meter;
  EXPECT_EQ(meter.Update(At(0ms)), std::nullopt);
  EXPECT_FALSE(meter.Moving(At(0ms)));

  meter.Sample(0, 100 * MiB, At(0ms));
  EXPECT_EQ(meter.Update(At(0ms)), "0 B of 100 MiB");
  // Counted from the update just given, not from the samples that follow.
  EXPECT_EQ(meter.NextUpdate(), At(250ms));
  for (int ms = 1; ms < 250; ++ms) {
    meter.Sample(ms * 4 * KiB, 100 * MiB, At(std::chrono::milliseconds(ms)));
    ASSERT_EQ(meter.Update(At(std::chrono::milliseconds(ms))), std::nullopt) << ms << " ms";
  }
  meter.Sample(250 * 4 * KiB, 100 * MiB, At(250ms));
  // 1000 KiB rounds up to 1.0 MiB. Over 250 ms that is 4000 KiB/s, or 3.9 MiB/s, and the remaining
  // 101400 KiB take 25.35 s, shown as 26.
  EXPECT_EQ(meter.Update(At(250ms)), "1.0 MiB of 100 MiB, 3.9 MiB/s, 26 s left");
  EXPECT_TRUE(meter.Moving(At(250ms)));

  meter.Sample(100 * MiB, 100 * MiB, At(260ms));
  // Only 10 ms after the last text: the end does not wait for the quarter second.
  EXPECT_EQ(meter.Update(At(260ms)), "100 MiB of 100 MiB, done");
  // The interval has long passed, but a finished transfer has nothing new to tell.
  EXPECT_EQ(meter.Update(At(600ms)), std::nullopt);
  EXPECT_FALSE(meter.Moving(At(600ms)));

  meter.Restart();
  EXPECT_EQ(meter.Update(At(700ms)), std::nullopt);
  // The earliest time there is, so after a restart no leftover interval holds back the next
  // transfer's first text.
  EXPECT_EQ(meter.NextUpdate(), Clock::time_point::min());
}

TEST(TransferMeterTest, StallIsGivenOnceAndMovingAgainAtOnce) {
  TransferMeter meter;
  meter.Sample(0, GiB, At(0ms));
  (void)meter.Update(At(0ms));
  // This progress restarts the two seconds, so the stall begins at 2100 ms rather than 2000.
  meter.Sample(MiB, GiB, At(100ms));
  EXPECT_TRUE(meter.Moving(At(2099ms)));
  EXPECT_FALSE(meter.Moving(At(2100ms)));
  EXPECT_EQ(meter.Update(At(2100ms)), "1.0 MiB of 1.0 GiB, stalled");
  // 300 ms on, more than the usual interval, and still silent: the stalled text is not repeated.
  EXPECT_EQ(meter.Update(At(2400ms)), std::nullopt);
  meter.Sample(2 * MiB, GiB, At(2410ms));
  EXPECT_TRUE(meter.Moving(At(2410ms)));
  EXPECT_NE(meter.Update(At(2410ms)), std::nullopt);
}

}  // namespace
