#include "server/session_reporter.h"

#include <utility>

#include "common/ui/window_reporter.h"

SessionReporter::SessionReporter(WindowReporter& reporter, ReceivedFunction received)
    : reporter_(reporter), received_(std::move(received)) {}

void SessionReporter::Display(std::string_view text) { reporter_.Display(text); }

void SessionReporter::DisplayCut(std::string_view start, std::uint64_t notGiven) {
  reporter_.Display(start, notGiven);
}

void SessionReporter::Progress(std::int64_t position, std::int64_t size) {
  reporter_.Progress(position, size);
}

void SessionReporter::BeginTransfer(const std::string& name, std::int64_t size) {
  reporter_.BeginTransfer(name, size);
}

void SessionReporter::FileReceived(const std::string& folder, const std::string& name) {
  // Queued even from the window's thread, so that the notice follows the file's log lines,
  // whose delivery was posted before it.
  windowCalls_.Post([this, folder, name] { received_(folder, name); });
}
