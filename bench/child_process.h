#pragma once
// A program the benchmark starts: its standard input and output are pipes to us, its
// standard error is ours. The destructor ends a child that is still running (SIGKILL) and
// reaps it, so no run leaves processes behind.
//
// One thread uses an object.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/core/unique_fd.h"

class ChildProcess {
public:
  // Starts argv[0] (a path) with the arguments, in workingDir when it is not empty.
  // Throws SystemError when the program cannot be started, std::runtime_error once
  // StopStartingChildren has run.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::filesystem::path& workingDir = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t Pid() const { return pid_; }

  // The next line the child wrote, without its '\n'; nullopt at the end of its output or
  // when no whole line came within timeoutMs.
  [[nodiscard]] std::optional<std::string> ReadLine(int timeoutMs);
  // Closes the child's standard input: the window roles take that as the sign to end.
  void CloseInput() { input_.Reset(); }
  // Waits for the child to end; its exit code, or 128 + the signal that ended it.
  int Wait();

private:
  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  std::string pending_;
  bool outputEnded_ = false;
};

// Async-signal-safe: from now on no child is started; the constructor throws instead, so
// that a run stopped by a signal unwinds and cleans up after itself.
void StopStartingChildren(int signal);
// The signal given to StopStartingChildren, or 0.
[[nodiscard]] int StoppedBySignal();

// The program of this process, for starting it again in another role.
[[nodiscard]] std::filesystem::path OwnExecutable();
