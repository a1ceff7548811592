#pragma once
// The text of a line message as it arrives, piece by piece, however long it is: the start
// that the log can show is kept, the rest only counted, so that a peer's line of any length
// costs the Server no more memory than a short one, and the counts it logs stay exact.
// Not thread-safe: one session owns it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/core/line_batch.h"

class ReceivedText {
public:
  // More than the log shows of a line, whose quoted text doubles quotes.
  static constexpr std::size_t KeptBytes = LineBatch::ShownBytes;

  void Add(std::string_view piece);

  [[nodiscard]] std::uint64_t Length() const { return length_; }
  // Nothing but blanks, as Trimmed sees them (or nothing at all).
  [[nodiscard]] bool Blank() const { return blank_; }
  // The whole text when it is short enough, else its first KeptBytes bytes.
  [[nodiscard]] const std::string& TextToLog() const { return kept_; }
  [[nodiscard]] bool Cut() const { return length_ > kept_.size(); }
  // Of the text quoted as the log quotes it, the bytes after the quoted TextToLog() (whose
  // closing quote is not there when it is Cut()): the rest with its quotes doubled, and the
  // closing quote.
  [[nodiscard]] std::uint64_t QuotedRest() const {
    return length_ - kept_.size() + restQuotes_ + 1;
  }

private:
  std::string kept_;
  std::uint64_t length_ = 0;
  std::uint64_t restQuotes_ = 0;
  bool blank_ = true;
};
