#pragma once
// What a core tells its window while it works, the one way both programs' cores report: log
// lines, and the gauge's transfer with its progress (Reports); and what the window acts on
// once it is done, a received file or the end of what the Client's thread was asked to do
// (CompletionReports). Qt-free; the window's side is WindowReports (common/ui).
//
// Every call may come from a worker thread, several at once; an implementation keeps each
// thread's calls in the order they were made, and a completion after the lines before it.
#include <cstdint>
#include <string_view>

class Reports {
public:
  // One line for the log.
  virtual void Display(std::string_view text) = 0;
  // A line of which only `start` is given: `notGiven` more bytes of it were never held, as of
  // a text line too long to keep. The log shows it cut, with the count of what it lacks.
  virtual void DisplayCut(std::string_view start, std::uint64_t notGiven) = 0;
  // A transfer of size bytes of the file called name begins: the gauge starts anew and names
  // it, before the transfer's first Progress.
  virtual void BeginTransfer(std::string_view name, std::int64_t size) = 0;
  // position of the size bytes of the transfer begun last have moved. Reported where the
  // gauge's value changes (NextGaugeChange) and a few times between for its details.
  virtual void Progress(std::int64_t position, std::int64_t size) = 0;

protected:
  ~Reports() = default;
};

// Reports, and what completes: a core's own type, which the window takes on its thread.
template <typename Completion>
class CompletionReports : public Reports {
public:
  virtual void Completed(const Completion& completion) = 0;

protected:
  ~CompletionReports() = default;
};
