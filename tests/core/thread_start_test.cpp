#include "common/core/thread_start.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The signals of `mask` among those a thread of the programs meets, by name.
std::vector<std::string> BlockedIn(const sigset_t& mask) {
  struct Named {
    int signal;
    const char* name;
  };
  const Named signals[] = {{SIGPIPE, "SIGPIPE"},
                           {SIGINT, "SIGINT"},
                           {SIGTERM, "SIGTERM"},
                           {SIGCHLD, "SIGCHLD"},
                           {SIGUSR1, "SIGUSR1"}};
  std::vector<std::string> blocked;
  for (const Named& s : signals)
    if (sigismember(&mask, s.signal) == 1) blocked.push_back(s.name);
  return blocked;
}

sigset_t CurrentMask() {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

// A SIGPIPE that a send raises must stay pending on the thread that sent, for BrokenPipeGuard,
// and no signal meant for the window may land on a worker; the caller's own mask stays.
TEST(StartThreadTest, TheThreadStartsWithEverySignalBlockedAndTheCallersMaskStays) {
  sigset_t justPipe;
  sigemptyset(&justPipe);
  sigaddset(&justPipe, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, &justPipe, &before);

  sigset_t seen;
  StatusOr<std::thread> started = StartThread([&seen] { seen = CurrentMask(); });
  ASSERT_TRUE(started.IsOk()) << started.GetStatus().Message();
  started.Value().join();
  EXPECT_EQ(BlockedIn(seen),
            (std::vector<std::string>{"SIGPIPE", "SIGINT", "SIGTERM", "SIGCHLD", "SIGUSR1"}));
  EXPECT_EQ(BlockedIn(CurrentMask()), std::vector<std::string>{"SIGPIPE"});

  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
