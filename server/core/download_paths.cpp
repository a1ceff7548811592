/*
 * Builds names purely as text on the shown path, which ends in a slash, so that a file name is
 * simply appended.
 */
#include "server/core/download_paths.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

// Absolute, so that the user can find a file whatever directory the program was started in.
std::string Shown(const std::string& given) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(given, error);
  std::string shown = error ? given : absolute.lexically_normal().string();
  // Started in /srv, both "in" and "in/" become "/srv/in/".
  if (shown.empty() || shown.back() != '/') shown += '/';
  return shown;
}

}  // namespace

DownloadPaths::DownloadPaths(std::string given)
    : given_(std::move(given)), shown_(::Shown(given_)) {}

std::string DownloadPaths::Folder() const {
  if (shown_.size() == 1) return shown_;
  return shown_.substr(0, shown_.size() - 1);
}

std::string DownloadPaths::File(std::string_view name) const { return shown_ + std::string(name); }

std::string DownloadPaths::Part(std::string_view name) const { return shown_ + PartName(name); }

std::string DownloadPaths::PartName(std::string_view name) {
  constexpr std::string_view Suffix = ".part";
  // With NAME_MAX at 255, at most 250 bytes of the name are kept.
  std::size_t keep = std::min(name.size(), std::size_t(NAME_MAX) - Suffix.size());
  // Bytes of the form 10xxxxxx continue a UTF-8 character: when a two-byte one starts at 249, keep
  // goes from 250 to 249. A name kept whole skips the loop, since name[keep] would lie past its
  // end.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  return std::string(name.substr(0, keep)) + std::string(Suffix);
}
