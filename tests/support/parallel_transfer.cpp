/*
 * Sends the header and the first 256 bytes on the constructing thread, then lets a second thread
 * add a piece every 20 ms until finishing_ is set. Finish joins that thread before it reads sent_
 * and failed_ or sends the remainder, so the two never use the peer at once. The destructor stops
 * the thread without sending what is left.
 */
#include "tests/support/parallel_transfer.h"

#include <algorithm>
#include <chrono>

#include "tests/support/messages.h"
#include "tests/support/temp_dir.h"

namespace {
constexpr std::size_t ParallelSize = 128 * 1024;
// 128 KiB makes 512 such pieces, so at 20 ms each the trickle lasts a little over 10 seconds.
constexpr std::size_t TricklePiece = 256;
// Well inside the server's wait for content, so the transfer never stalls.
constexpr auto TricklePause = std::chrono::milliseconds(20);
}  // namespace

ParallelTransfer::ParallelTransfer(std::uint16_t serverPort)
    : peer_(serverPort), content_(PatternBytes(ParallelSize, 77)) {
  failed_ = !peer_.Send(FileMessageHeader(Name, std::to_string(content_.size())) +
                        content_.substr(0, TricklePiece));
  sent_ = TricklePiece;
  thread_ = std::thread([this] { Trickle(); });
}

ParallelTransfer::~ParallelTransfer() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  finish_.notify_all();
  // Finish may have joined the thread already, and a second join would throw.
  if (thread_.joinable()) thread_.join();
}

void ParallelTransfer::Trickle() {
  std::unique_lock lock(mutex_);
  while (!finish_.wait_for(lock, TricklePause, [this] { return finishing_; })) {
    if (sent_ >= content_.size() || failed_) continue;
    const std::size_t now = std::min(TricklePiece, content_.size() - sent_);
    failed_ = !peer_.Send(std::string_view(content_).substr(sent_, now));
    sent_ += now;
  }
}

bool ParallelTransfer::Finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  finish_.notify_all();
  thread_.join();
  if (!failed_ && sent_ < content_.size())
    failed_ = !peer_.Send(std::string_view(content_).substr(sent_));
  sent_ = content_.size();
  peer_.Close();
  return !failed_;
}
