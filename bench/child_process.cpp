/*
 * Starts a program with posix_spawn and talks to it through two pipes. ReadLine gathers the
 * child's output in pending_ and cuts it into lines, while Wait reaps the child and resets pid_,
 * which tells the destructor that nothing is left to end. A signal number stored in stopSignal
 * makes every later construction throw.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "common/core/system_error.h"

extern char** environ;

namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw SystemError("pipe", errno);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn's file actions, released however the start ends.
class SpawnActions {
public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_;
};

// Written from a signal handler and read by ordinary code, hence volatile and sig_atomic_t.
volatile std::sig_atomic_t stopSignal = 0;

}  // namespace

void StopStartingChildren(int signal) { stopSignal = signal; }

int StoppedBySignal() { return stopSignal; }

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& workingDir) {
  if (stopSignal != 0)
    throw std::runtime_error("stopped by signal " + std::to_string(int(stopSignal)));
  Pipe input = MakePipe();
  Pipe output = MakePipe();
  SpawnActions actions;
  // dup2 onto 0 and 1 clears close-on-exec there; every other end closes at exec.
  ::posix_spawn_file_actions_adddup2(actions.Get(), input.read.Get(), STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.Get(), output.write.Get(), STDOUT_FILENO);
  if (!workingDir.empty())
    ::posix_spawn_file_actions_addchdir_np(actions.Get(), workingDir.c_str());
  // The pointers borrow argv's strings, which outlive the call; argv must hold at least the
  // program's path.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  const int error = ::posix_spawn(&pid_, args[0], actions.Get(), nullptr, args.data(), environ);
  if (error != 0) throw SystemError("Cannot start " + argv[0], error);
  // Only our two ends are kept. A write end of output left open here would keep ReadLine from ever
  // seeing the end of the output.
  input_ = std::move(input.write);
  output_ = std::move(output.read);
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  (void)Wait();
}

std::optional<std::string> ChildProcess::ReadLine(int timeoutMs) {
  const std::int64_t deadline = MonotonicNs() + std::int64_t(timeoutMs) * 1'000'000;
  for (;;) {
    // Lines already buffered are handed out before the deadline or the end of output is looked at.
    const auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    const std::int64_t left = (deadline - MonotonicNs()) / 1'000'000;
    // The division truncates, so with under 1 ms to go left is 0 and poll looks without waiting.
    // An unfinished last line stays in pending_ and is not returned.
    if (outputEnded_ || left < 0) return std::nullopt;
    pollfd ready{output_.Get(), POLLIN, 0};
    if (::poll(&ready, 1, int(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(output_.Get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) outputEnded_ = true;
    else pending_.append(chunk, std::size_t(got));
  }
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::filesystem::path OwnExecutable() { return std::filesystem::read_symlink("/proc/self/exe"); }
