// Gauge reports on their way to a window: the newest wins, one post waits until it is taken,
// each reset starts a transfer under the name given before it, and from many threads the
// consumer never misses the last report.
#include "common/core/progress_mailbox.h"

#include <gtest/gtest.h>

#include <barrier>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "common/core/gauge.h"
#include "tests/support/hang_guard.h"

void PrintTo(const ProgressMailbox::Report& report, std::ostream* out) {
  *out << "{" << report.position << " of " << report.size << ", value " << report.value
       << ", transfer " << report.transfer << ", \"" << report.fileName << "\"}";
}

namespace {

using Report = ProgressMailbox::Report;

TEST(ProgressMailboxTest, TheNewestReportWinsAndOnePostWaitsUntilItIsTaken) {
  int posts = 0;
  ProgressMailbox mailbox([&] { ++posts; });
  for (const std::int64_t position : {100, 500, 700}) {
    mailbox.Store(position, 1000);
    mailbox.Post();
  }
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(mailbox.Newest(), (Report{700, 1000, 70, 0, ""}));
  mailbox.Post();
  EXPECT_EQ(posts, 1) << "looking at the newest report answers no post";
  EXPECT_EQ(mailbox.Take(), (Report{700, 1000, 70, 0, ""}));
  mailbox.Store(800, 1000);
  mailbox.Post();
  EXPECT_EQ(posts, 2);
  EXPECT_EQ(mailbox.Take(), (Report{800, 1000, 80, 0, ""}));
}

// Each report replaces the one before, with the gauge's value worked out for it.
TEST(ProgressMailboxTest, StoreReplacesTheReportWithTheGaugesValue) {
  struct Step {
    const char* name;
    std::int64_t position;
    std::int64_t size;
    std::int64_t value;
  };
  const Step steps[] = {
      {"the same value", 4, 1000, 0},
      {"the next percent", 10, 1000, 1},
      {"more bytes in the same percent", 14, 1000, 1},
      {"another size's value", 1, 100, 1},
      {"the end", 5, 5, 100},
  };
  ProgressMailbox mailbox([] {});
  mailbox.Begin("f", 1000);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    mailbox.Store(step.position, step.size);
    EXPECT_EQ(mailbox.Newest(), (Report{step.position, step.size, step.value, 1, "f"}));
  }
}

// As a session does it: it begins its file's transfer and reports. The name belongs to that
// transfer until the next one begins, and a begin is seen however the reports coalesce.
TEST(ProgressMailboxTest, EachBeginStartsATransferUnderItsName) {
  ProgressMailbox mailbox([] {});
  mailbox.Begin("big.iso", 1 << 30);
  EXPECT_EQ(mailbox.Newest(), (Report{0, 1 << 30, 0, 1, "big.iso"}));
  mailbox.Store(1 << 29, 1 << 30);
  EXPECT_EQ(mailbox.Newest(), (Report{1 << 29, 1 << 30, 50, 1, "big.iso"}));
  mailbox.Begin("next.txt", 2048);
  mailbox.Store(2048, 2048);
  EXPECT_EQ(mailbox.Take(), (Report{2048, 2048, 100, 2, "next.txt"}));
  mailbox.Begin({}, 0);
  EXPECT_EQ(mailbox.Take(), (Report{0, 0, 0, 3, ""})) << "the gauge cleared";
}

// A consumer that takes on every post, as the window does, and producers that post after
// every report, in rounds: every report taken is one that was stored whole, and at the end
// of each round the last report stored is taken, however the posts and takes interleave.
TEST(ProgressMailboxTest, FromManyThreadsTheConsumerTakesWholeReportsUpToTheLast) {
  constexpr int Threads = 4;
  constexpr int Rounds = 500;
  constexpr std::int64_t Reports = 50;  // by each thread in each round
  std::mutex mutex;
  std::condition_variable changed;
  int posts = 0;
  ProgressMailbox mailbox([&] {
    const std::lock_guard lock(mutex);
    ++posts;
  });
  bool stop = false;
  Report last;
  int torn = 0;
  std::thread consumer([&] {
    int answered = 0;
    std::unique_lock lock(mutex);
    for (;;) {
      // Spins rather than sleeps, so that its takes fall among the producers' reports: a post
      // lost between a take's read and its answer shows only there.
      while (!stop && posts == answered) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
      }
      if (stop) break;
      answered = posts;
      lock.unlock();
      const Report report = mailbox.Take();
      lock.lock();
      // Thread t reports positions and sizes that are multiples of t + 1.
      if (report.value != GaugeValue(report.position, report.size) ||
          report.position % (report.size / Reports) != 0)
        ++torn;
      last = report;
      changed.notify_all();
    }
  });
  // Twice a round: once all reports of the round are stored, and once they are taken.
  std::barrier round(Threads + 1);
  std::vector<std::thread> producers;
  for (int t = 0; t < Threads; ++t) {
    producers.emplace_back([&, t] {
      const std::int64_t step = t + 1;
      for (int r = 0; r < Rounds; ++r) {
        for (std::int64_t i = 1; i <= Reports; ++i) {
          mailbox.Store(i * step, Reports * step);
          mailbox.Post();
        }
        round.arrive_and_wait();
        round.arrive_and_wait();
      }
    });
  }
  int missed = 0;
  for (int r = 0; r < Rounds; ++r) {
    round.arrive_and_wait();
    const Report newest = mailbox.Newest();
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, HangLimit, [&] { return last == newest; })) ++missed;
    lock.unlock();
    round.arrive_and_wait();
  }
  for (std::thread& producer : producers) producer.join();
  {
    const std::lock_guard lock(mutex);
    EXPECT_EQ(missed, 0) << "rounds whose last report was never taken";
    EXPECT_EQ(torn, 0);
    stop = true;
    changed.notify_all();
  }
  consumer.join();
}

}  // namespace
