/*
 * Forwards the sender thread's reports to the window: text and gauge values go straight to
 * WindowReporter, while a step's end is posted through WindowThreadCalls.
 */
#include "client/sender_reporter.h"

#include <utility>

#include "common/ui/window_reporter.h"

SenderReporter::SenderReporter(WindowReporter& reporter, EndedFunction ended)
    : reporter_(reporter), ended_(std::move(ended)) {}

void SenderReporter::Display(std::string_view text) { reporter_.Display(text); }

void SenderReporter::BeginTransfer(std::string_view name, std::int64_t size) {
  reporter_.BeginTransfer(name, size);
}

void SenderReporter::Progress(std::int64_t position, std::int64_t size) {
  reporter_.Progress(position, size);
}

// Queued behind the deliveries of the step's lines, which were posted before it.
void SenderReporter::StepEnded(const SenderThread::End& end) {
  // The lambda copies end, so the caller's object need not last until the posted call runs.
  windowCalls_.Post([this, end] { ended_(end); });
}
