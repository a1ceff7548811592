/*
 * Runs the whole send on one thread started by the constructor, counting bytes as pieces go out.
 * Join and the destructor both wait for that thread, so either may come first to it.
 */
#include "tests/support/background_sender.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "tests/support/loopback.h"

BackgroundSender::BackgroundSender(int fd, std::string prefix, std::size_t fill, std::string suffix)
    : thread_([this, fd, prefix = std::move(prefix), fill, suffix = std::move(suffix)]() mutable {
        Run(fd, std::move(prefix), fill, std::move(suffix));
      }) {}

BackgroundSender::~BackgroundSender() {
  if (thread_.joinable()) thread_.join();
}

std::size_t BackgroundSender::Join() {
  if (thread_.joinable()) thread_.join();
  return sent_;
}

void BackgroundSender::Run(int fd, std::string prefix, std::size_t fill, std::string suffix) {
  // A piece that fails adds nothing to the count, even if part was written.
  const auto send = [&](std::string_view bytes) {
    if (!WriteAll(fd, bytes)) return false;
    sent_ += bytes.size();
    return true;
  };
  if (!send(prefix)) return;
  const std::string piece(64 * 1024, 'L');
  // A fill of 150000 goes out as 65536, 65536 and 18928 bytes.
  for (std::size_t left = fill; left > 0;) {
    const std::size_t now = std::min(left, piece.size());
    if (!send(std::string_view(piece).substr(0, now))) return;
    left -= now;
  }
  (void)send(suffix);
}
