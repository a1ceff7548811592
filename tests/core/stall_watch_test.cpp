// When a transfer counts as stalled: only after the whole limit without content and without
// a new data segment, however often the session looks in between.
#include "server/core/stall_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = StallWatch::Clock;

constexpr auto Limit = 30s;

// One step of a session's content loop: at `at` after the start, content came (and the wait
// after it brought nothing), or a wait brought nothing while the connection had taken in
// `segments`; `stalled` is what the watch must say after that wait.
struct Step {
  std::chrono::milliseconds at;
  bool content;
  std::optional<std::uint32_t> segments;
  bool stalled;
};

struct Case {
  const char* name;
  std::optional<std::uint32_t> segmentsAtStart;
  std::vector<Step> steps;
};

TEST(StallWatchTest, CountsOnlySilenceFromBothContentAndSegments) {
  const std::optional<std::uint32_t> unknown;
  const Case cases[] = {
      {"silent from the start, segments unknown",
       unknown,
       {{1s, false, unknown, false},
        {29'999ms, false, unknown, false},
        {30s, false, unknown, true}}},
      {"silent from the start, no new segment",
       7,
       {{1s, false, 7u, false}, {29s, false, 7u, false}, {31s, false, 7u, true}}},
      {"content restarts the silence",
       unknown,
       {{20s, true, unknown, false}, {49s, false, unknown, false}, {50s, false, unknown, true}}},
      {"segments arriving out of order keep it alive with nothing readable",
       7,
       {{20s, false, 9u, false},
        {45s, false, 12u, false},
        {74s, false, 12u, false},
        {75s, false, 12u, true}}},
      {"a count that wraps still counts as new segments",
       0xffffffffu,
       {{29s, false, 3u, false}, {58s, false, 3u, false}, {59s, false, 3u, true}}},
      {"segments no longer told: content alone then counts",
       7,
       {{10s, false, 8u, false}, {39s, false, unknown, false}, {40s, false, unknown, true}}},
      {"stays stalled once stalled",
       unknown,
       {{30s, false, unknown, true}, {31s, false, unknown, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point start{};
    StallWatch watch(Limit, start, c.segmentsAtStart);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.at.count());
      if (step.content) watch.ContentArrived();
      EXPECT_EQ(watch.Stalled(start + step.at, step.segments), step.stalled);
    }
  }
}

}  // namespace
