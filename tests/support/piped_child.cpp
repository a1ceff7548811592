/*
 * Starts a program over two pipes and exchanges lines with it. Bytes read collect in pending_,
 * from which ReadLine cuts whole lines, so what follows a newline waits for the next call. pid_ is
 * positive from a successful start until CloseAndWait reaps the program; at -1 the destructor
 * signals nothing.
 */
#include "tests/support/piped_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <algorithm>

extern char** environ;

namespace {

// The pointers lead into the strings of `words`, which must outlive their use unchanged. The
// closing null marks the end of the array for the spawn call.
std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

PipedChild::PipedChild(const std::vector<std::string>& argv,
                       const std::vector<std::string>& environment) {
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the test's ends out of the child: holding the write end of its own input,
  // it would never see that input end. The copies dup2 makes for the child lose the flag.
  if (::pipe2(toChild, O_CLOEXEC) != 0) return;
  UniqueFd childIn(toChild[0]);
  input_ = UniqueFd(toChild[1]);
  if (::pipe2(fromChild, O_CLOEXEC) != 0) return;
  output_ = UniqueFd(fromChild[0]);
  // Closed when the constructor returns; while the test held this end too, reading would never
  // reach the end of the output.
  UniqueFd childOut(fromChild[1]);

  std::vector<std::string> words = argv;
  std::vector<std::string> variables;
  for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);
  variables.insert(variables.end(), environment.begin(), environment.end());
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, childIn.Get(), STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, childOut.Get(), STDOUT_FILENO);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, words[0].c_str(), &actions, &attributes, Pointers(words).data(),
                     Pointers(variables).data()) == 0)
    pid_ = pid;
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
}

PipedChild::~PipedChild() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

std::optional<std::string> PipedChild::ReadLine(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Looked for before the time is checked, so a buffered line is given even with a timeout of 0.
    // After a read of "a\nb\nc" two calls give "a" and "b" without polling, and "c" stays until
    // its newline comes.
    if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !output_.Valid()) return std::nullopt;
    pollfd ready{output_.Get(), POLLIN, 0};
    // A time-out and an interrupted poll both go round again, and the check of the time left ends
    // the loop.
    if (::poll(&ready, 1, int(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(output_.Get(), buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, std::size_t(got));
  }
}

std::optional<std::string> PipedChild::ReadLineStartingWith(const std::string& prefix,
                                                            int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // All lines share one deadline. Once it has passed, 0 still lets the lines already buffered be
    // searched; those that do not match are dropped.
    std::optional<std::string> line = ReadLine(int(std::max<long>(left.count(), 0)));
    if (!line || line->rfind(prefix, 0) == 0) return line;
  }
}

bool PipedChild::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  return input_.Valid() && ::write(input_.Get(), text.data(), text.size()) == ssize_t(text.size());
}

int PipedChild::CloseAndWait(int timeoutMs) {
  // A program that reads until its input ends stops only once this end is closed.
  input_.Reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (pid_ > 0) {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      ::kill(-pid_, SIGKILL);
      // A reaped pid may be given to another process, so the destructor must not signal it any
      // more.
      pid_ = -1;
      // A program ended by SIGKILL, signal 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (ended < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}
