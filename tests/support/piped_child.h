#pragma once
// A program a test starts, in a process group of its own, with its standard input and output
// as pipes to the test and its standard error the test's own. The destructor kills the whole
// group (the program and whatever it started, daemons included) and reaps the program, also
// when the test fails half way.
//
// One thread uses an object; the thread it is made on decides the network namespace the
// program runs in.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "common/core/unique_fd.h"

class PipedChild {
public:
  // argv[0] is looked up on the PATH; `environment` entries ("NAME=value") are added to ours.
  PipedChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  [[nodiscard]] bool Started() const { return pid_ > 0; }
  // The next line it wrote, without its '\n'; nullopt at the end of its output or when no
  // whole line came within timeoutMs.
  [[nodiscard]] std::optional<std::string> ReadLine(int timeoutMs);
  // Reads lines until one starts with `prefix`, and gives it; nullopt as ReadLine.
  [[nodiscard]] std::optional<std::string> ReadLineStartingWith(const std::string& prefix,
                                                                int timeoutMs);
  // false when the program no longer reads.
  bool WriteLine(const std::string& line);
  // Closes its standard input and waits for it to end: its exit code, 128 + the signal that
  // ended it, or -1 when it was still running after timeoutMs (the destructor kills it then).
  [[nodiscard]] int CloseAndWait(int timeoutMs);

private:
  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd output_;
  std::string pending_;
};
