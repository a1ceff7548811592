#include "bench/page_reporting_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "common/core/file_io.h"
#include "common/core/system_error.h"
#include "common/core/unique_fd.h"

namespace {

constexpr const char* DelayPath = "/sys/module/page_reporting/parameters/page_reporting_delay_ms";
constexpr const char* HeldDelay = "3600000";

// The delay to put back; empty while no hold is on. A plain buffer, for the signal handler.
char savedDelay[32] = {};

// The failed call, without a context. Async-signal-safe.
Status WriteDelay(const char* value) {
  const UniqueFd file(::open(DelayPath, O_WRONLY | O_CLOEXEC));
  if (!file.Valid()) return Status::FromErrno(errno);
  return WriteAll(file.Get(), value, ::strlen(value));
}

std::string ReadDelay() {
  std::ifstream file(DelayPath);
  std::string value;
  file >> value;
  return value;
}

}  // namespace

PageReportingHold::PageReportingHold(bool hold) {
  if (!hold) return;
  const std::string delay = ReadDelay();
  if (delay.empty() || delay.size() >= sizeof savedDelay)
    throw std::runtime_error(std::string("--steady: this machine hands no freed memory back (no ") +
                             DelayPath + ")");
  std::memcpy(savedDelay, delay.c_str(), delay.size() + 1);
  if (const Status written = WriteDelay(HeldDelay); !written.IsOk()) {
    savedDelay[0] = '\0';
    throw SystemError(written.InContext(std::string("--steady (needs root): write ") + DelayPath));
  }
}

PageReportingHold::~PageReportingHold() { RestoreNow(); }

void PageReportingHold::RestoreNow() {
  if (savedDelay[0] == '\0') return;
  (void)WriteDelay(savedDelay);
  // Cleared last, so that a signal during the write still finds the old delay.
  savedDelay[0] = '\0';
}

std::string PageReportingHold::Text() {
  const std::string delay = ReadDelay();
  if (delay.empty()) return {};
  if (savedDelay[0] != '\0')
    return std::string("freed memory held for the run (--steady; the delay was ") + savedDelay +
           " ms)";
  return "freed memory handed back to the host after " + delay +
         " ms (--steady holds it for the run)";
}
