// The bounded queue between the Server's sessions and its window: a producer waits while the
// queue holds its bound of lines or of bytes, and goes on once the consumer has taken it;
// each producer's lines keep their order; closing lets every waiting producer go. The
// threads here are what the ThreadSanitizer stage checks it with.
#include "common/core/line_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/core/line_batch.h"
#include "tests/support/hang_guard.h"

namespace {

using namespace std::chrono_literals;

// Threads that each push `count` lines, line(thread, i) for i = 0, 1, ..., and count together
// the calls of Push that have returned.
class Producers {
public:
  using Line = std::function<std::string(int thread, int i)>;

  Producers(LineQueue& queue, int threads, int count, Line line) {
    for (int t = 0; t < threads; ++t) {
      threads_.emplace_back([this, &queue, t, count, line] {
        for (int i = 0; i < count; ++i) {
          queue.Push(line(t, i));
          const std::lock_guard lock(mutex_);
          ++returned_;
          changed_.notify_all();
        }
      });
    }
  }
  ~Producers() { Join(); }
  Producers(const Producers&) = delete;
  Producers& operator=(const Producers&) = delete;

  // False when fewer than `calls` have returned within the hang limit.
  [[nodiscard]] bool WaitForReturned(int calls) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, HangLimit, [&] { return returned_ >= calls; });
  }
  [[nodiscard]] int Returned() {
    const std::lock_guard lock(mutex_);
    return returned_;
  }
  void Join() {
    for (std::thread& thread : threads_)
      if (thread.joinable()) thread.join();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int returned_ = 0;
  std::vector<std::thread> threads_;
};

// "<thread>:<i>" and then dots up to `length` bytes.
std::string Numbered(int thread, int i, std::size_t length) {
  std::string line = std::to_string(thread) + ":" + std::to_string(i);
  if (line.size() < length) line.append(length - line.size(), '.');
  return line;
}

// The numbered lines of `threads` producers, as taken: each producer's in order from 0, and
// `each` of them, or as many as came when `each` is negative.
::testing::AssertionResult EachInOrder(const std::vector<std::string>& lines, int threads,
                                       int each) {
  std::vector<int> next(std::size_t(threads), 0);
  for (const std::string& line : lines) {
    const std::size_t colon = line.find(':');
    const int thread = colon == std::string::npos ? -1 : std::stoi(line.substr(0, colon));
    const std::string number = line.substr(colon + 1, line.find('.') - colon - 1);
    if (thread < 0 || thread >= threads || number != std::to_string(next[std::size_t(thread)]))
      return ::testing::AssertionFailure() << "\"" << line.substr(0, 20) << "\" out of order";
    ++next[std::size_t(thread)];
  }
  for (int t = 0; t < threads; ++t)
    if (each >= 0 && next[std::size_t(t)] != each)
      return ::testing::AssertionFailure()
             << "producer " << t << " has " << next[std::size_t(t)] << " lines";
  return ::testing::AssertionSuccess();
}

void TakeInto(LineQueue& queue, std::vector<std::string>& taken) {
  LineBatch batch;
  queue.TakeAll(batch);
  for (std::size_t i = 0; i < batch.Size(); ++i) taken.emplace_back(batch[i]);
}

TEST(LineQueueTest, AProducerWaitsAtEitherBoundUntilTheConsumerTakesTheQueue) {
  struct Case {
    const char* name;
    std::size_t lineLimit;
    std::size_t byteLimit;
    std::size_t length;  // of each line
    int fit;             // lines that go in before the producer waits
  };
  const Case cases[] = {
      {"the bound of lines", 4, 1 << 20, 8, 4},
      // 0, 4 and 8 bytes wait when the third line comes: it goes in, and the queue is full.
      {"the bound of bytes, which the last line in may pass", 1000, 12, 4, 3},
      {"long lines, each counting as much as is kept of it", 1000, 3 * LineBatch::ShownBytes,
       1'000'000, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineQueue queue(c.lineLimit, c.byteLimit, [] {});
    Producers producer(queue, 1, 2 * c.fit, [&](int t, int i) { return Numbered(t, i, c.length); });
    ASSERT_TRUE(producer.WaitForReturned(c.fit));
    // Not a measure of time: any wait lets a producer that ignored the bound run on.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(producer.Returned(), c.fit);
    std::vector<std::string> taken;
    TakeInto(queue, taken);
    EXPECT_EQ(taken.size(), std::size_t(c.fit));
    ASSERT_TRUE(producer.WaitForReturned(2 * c.fit));
    producer.Join();
    TakeInto(queue, taken);
    EXPECT_TRUE(EachInOrder(taken, 1, 2 * c.fit));
  }
}

// One delivery is asked for per batch, however many lines join it before it is taken.
TEST(LineQueueTest, WakesOnlyWhenALineArrivesInAnEmptyQueue) {
  int wakes = 0;
  LineQueue queue(100, 1 << 20, [&] { ++wakes; });
  std::vector<std::string> taken;
  for (const char* line : {"a", "b", "c"}) queue.Push(line);
  EXPECT_EQ(wakes, 1);
  TakeInto(queue, taken);
  TakeInto(queue, taken);
  EXPECT_EQ(wakes, 1);
  queue.Push("d");
  EXPECT_EQ(wakes, 2);
  TakeInto(queue, taken);
  EXPECT_EQ(taken, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// Many producers against a small queue, so that they wait often, and a consumer that takes
// only when woken, as the window does: every line arrives once, each producer's in order, and
// no batch is larger than the bounds allow.
TEST(LineQueueTest, ManyProducersEachKeepTheirOrderAndTheBoundsHold) {
  constexpr int Threads = 8;
  constexpr int Each = 2000;
  constexpr std::size_t LineLimit = 16;
  constexpr std::size_t ByteLimit = 200;
  constexpr std::size_t Longest = 20;
  std::mutex mutex;
  std::condition_variable woken;
  bool wake = false;
  LineQueue queue(LineLimit, ByteLimit, [&] {
    const std::lock_guard lock(mutex);
    wake = true;
    woken.notify_one();
  });
  Producers producers(queue, Threads, Each,
                      [](int t, int i) { return Numbered(t, i, std::size_t(i % 21)); });
  std::vector<std::string> taken;
  while (taken.size() < std::size_t(Threads * Each)) {
    {
      std::unique_lock lock(mutex);
      if (!woken.wait_for(lock, HangLimit, [&] { return wake; })) break;
      wake = false;
    }
    LineBatch batch;
    queue.TakeAll(batch);
    EXPECT_LE(batch.Size(), LineLimit);
    EXPECT_LT(batch.Bytes(), ByteLimit + Longest);
    for (std::size_t i = 0; i < batch.Size(); ++i) taken.emplace_back(batch[i]);
  }
  // Lets the producers go should a wake have gone missing.
  queue.Close();
  producers.Join();
  EXPECT_TRUE(EachInOrder(taken, Threads, Each));
}

TEST(LineQueueTest, ClosingLetsWaitingProducersGoAndDropsWhatTheyStillPush) {
  constexpr int Threads = 5;
  constexpr std::size_t LineLimit = 4;
  LineQueue queue(LineLimit, 1 << 20, [] {});
  Producers producers(queue, Threads, 10, [](int t, int i) { return Numbered(t, i, 0); });
  ASSERT_TRUE(producers.WaitForReturned(int(LineLimit)));
  std::this_thread::sleep_for(50ms);
  {
    const HangGuard guard(std::chrono::seconds(20), "producers waiting on a closed queue");
    queue.Close();
    producers.Join();
  }
  queue.Push("after the close");
  // What was queued before the close can still be taken, and nothing after it.
  std::vector<std::string> taken;
  TakeInto(queue, taken);
  EXPECT_EQ(taken.size(), LineLimit);
  EXPECT_TRUE(EachInOrder(taken, Threads, -1));
}

}  // namespace
