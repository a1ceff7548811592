/*
 * Drives AdmissionRequests from both ends: askers block in Ask on threads of their own, while the
 * test's thread reads Waiting and ends the requests with Give or Close. WhenWaiting joins the two
 * sides, since a request can be answered only once it stands in the list, and it also fixes the
 * order of the list by holding back the next asker. Each way a request can end has its own Answer
 * value, which is what Ask returns.
 */
#include "server/core/admission_requests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Answer = AdmissionRequests::Answer;
using Sender = AdmissionRequests::Sender;

const Sender Alice{"alice", "127.0.0.1:40000", "AAAA BBBB"};
const Sender Bob{"bob", "127.0.0.1:40001", "CCCC DDDD"};

// Waits, without a limit in time, until `count` requests wait.
std::vector<AdmissionRequests::Request> WhenWaiting(const AdmissionRequests& requests,
                                                    std::size_t count) {
  for (;;) {
    std::vector<AdmissionRequests::Request> waiting = requests.Waiting();
    // More than `count` also ends the wait, so a test that needs the exact number checks it
    // itself.
    if (waiting.size() >= count) return waiting;
    std::this_thread::yield();
  }
}

TEST(AdmissionRequestsTest, EachAskerHearsItsOwnAnswerInTheOrderTheyAsked) {
  std::atomic<int> changes{0};
  AdmissionRequests requests([&changes] { ++changes; });
  auto alice = std::async(std::launch::async, [&] { return requests.Ask(Alice, 60s); });
  // Without this wait Bob's thread could ask first, and waiting[0] below would be his.
  WhenWaiting(requests, 1);
  auto bob = std::async(std::launch::async, [&] { return requests.Ask(Bob, 60s); });
  const std::vector<AdmissionRequests::Request> waiting = WhenWaiting(requests, 2);
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].sender, Alice);
  EXPECT_EQ(waiting[1].sender, Bob);
  // Bob, who asked second, is answered first, so answers handed out in order of asking would reach
  // the wrong thread.
  requests.Give(waiting[1].id, Answer::Refused);
  requests.Give(waiting[0].id, Answer::Always);
  // A second answer to the same request changes nothing.
  requests.Give(waiting[0].id, Answer::Refused);
  EXPECT_EQ(alice.get(), Answer::Always);
  EXPECT_EQ(bob.get(), Answer::Refused);
  EXPECT_TRUE(requests.Waiting().empty());
  // Each request came and went.
  EXPECT_EQ(changes.load(), 4);
}

// One machine opening connection after connection with new keys is not asked about beyond a
// few at once, and leaves room for the others.
TEST(AdmissionRequestsTest, AnAddressMayHaveOnlyAFewRequestsWaiting) {
  AdmissionRequests requests;
  std::vector<std::future<Answer>> crowd;
  for (std::size_t i = 0; i < AdmissionRequests::MaxPerAddress; ++i) {
    // One address with the ports 40000, 40001 and so on: the bound counts requests by address,
    // whatever the port.
    const Sender one{"mallory", "10.0.0.9:" + std::to_string(40000 + i), "EEEE"};
    crowd.push_back(
        std::async(std::launch::async, [&requests, one] { return requests.Ask(one, 60s); }));
    WhenWaiting(requests, i + 1);
  }
  // Asked on the test's own thread, as it is turned away without waiting for an answer.
  EXPECT_EQ(requests.Ask({"mallory", "10.0.0.9:41000", "FFFF"}, 60s), Answer::Crowded);
  auto other = std::async(std::launch::async, [&] { return requests.Ask(Bob, 60s); });
  const std::vector<AdmissionRequests::Request> waiting =
      WhenWaiting(requests, AdmissionRequests::MaxPerAddress + 1);
  EXPECT_EQ(waiting.back().sender, Bob);
  // Releases the blocked askers, whose futures would otherwise be ready only after 60 s.
  requests.Close();
  for (auto& asked : crowd) EXPECT_EQ(asked.get(), Answer::Closed);
  EXPECT_EQ(other.get(), Answer::Closed);
}

TEST(AdmissionRequestsTest, ARequestWhoseSenderLeftIsWithdrawn) {
  std::atomic<int> changes{0};
  AdmissionRequests requests([&changes] { ++changes; });
  // Declared before the future, whose destructor waits for the asking thread, so the flag outlives
  // the thread that reads it.
  std::atomic<bool> left{false};
  auto alice = std::async(std::launch::async, [&] {
    return requests.Ask(Alice, 60s, [&left] { return left.load(); });
  });
  WhenWaiting(requests, 1);
  left = true;
  EXPECT_EQ(alice.get(), Answer::Gone);
  EXPECT_TRUE(requests.Waiting().empty());
  EXPECT_EQ(changes.load(), 2);
}

TEST(AdmissionRequestsTest, NoAnswerInTimeIsARefusalAndTheRequestGoes) {
  AdmissionRequests requests;
  EXPECT_EQ(requests.Ask(Alice, 10ms), Answer::TimedOut);
  EXPECT_TRUE(requests.Waiting().empty());
}

TEST(AdmissionRequestsTest, CloseAnswersWhatWaitsAndWhatComesUntilOpen) {
  AdmissionRequests requests;
  auto alice = std::async(std::launch::async, [&] { return requests.Ask(Alice, 60s); });
  WhenWaiting(requests, 1);
  requests.Close();
  EXPECT_EQ(alice.get(), Answer::Closed);
  EXPECT_EQ(requests.Ask(Bob, 60s), Answer::Closed);
  requests.Open();
  // TimedOut instead of Closed shows that the request was let in to wait again.
  EXPECT_EQ(requests.Ask(Bob, 1ms), Answer::TimedOut);
}

}  // namespace
