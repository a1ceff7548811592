/*
 * Splits each arriving piece between a bounded prefix and running counts.
 */
#include "server/core/received_text.h"

#include <algorithm>

#include "common/core/text.h"

void ReceivedText::Add(std::string_view piece) {
  length_ += piece.size();
  if (blank_) blank_ = IsBlankText(piece);
  // Zero once the start is full; the piece then only counts.
  const std::size_t kept = std::min(piece.size(), KeptBytes - kept_.size());
  kept_.append(piece.substr(0, kept));
  const std::string_view rest = piece.substr(kept);
  restQuotes_ += std::uint64_t(std::count(rest.begin(), rest.end(), '\''));
}
