/*
 * Joins lines into one string and finds each again by its recorded end.
 */
#include "line_batch.h"

void LineBatch::Add(std::string_view line) {
  text_ += line;
  ends_.push_back(text_.size());
}

void LineBatch::Clear() {
  text_.clear();
  ends_.clear();
}

std::string_view LineBatch::operator[](std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}
