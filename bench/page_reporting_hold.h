#pragma once
// On a virtual machine whose guest hands the memory it frees back to the host (free page
// reporting), a transfer that takes such memory again waits for the host to give it back:
// here that turned rounds of 0.8 s into rounds of up to 4.4 s, whichever program ran. With
// --steady the benchmark holds freed memory for the run instead: it raises the reporting
// delay to an hour and puts the old one back at the end, also when a signal stops the run.
// That takes root; the setting is the whole guest's.
#include <string>

class PageReportingHold {
public:
  // Holds freed memory when `hold` is set; throws std::exception when that fails.
  explicit PageReportingHold(bool hold);
  // Puts the old delay back.
  ~PageReportingHold();
  PageReportingHold(const PageReportingHold&) = delete;
  PageReportingHold& operator=(const PageReportingHold&) = delete;

  // Async-signal-safe: puts the old delay back, if a hold is on.
  static void RestoreNow();

  // For the report's heading: how this guest treats freed memory during the run; empty
  // where it does not report free pages at all.
  [[nodiscard]] static std::string Text();
};
