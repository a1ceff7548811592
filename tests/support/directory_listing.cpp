/*
 * Turns a directory tree into a map that tests compare whole, and shortens long contents for
 * failure messages. The download variant filters the full listing; shortening happens only in
 * printing, so comparison still sees every byte.
 */
#include "tests/support/directory_listing.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "server/core/download_directory.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

void PrintTo(const Listing& listing, std::ostream* out) {
  *out << "{";
  const char* separator = "";
  for (const auto& [name, content] : listing) {
    *out << separator << "\"" << name << "\": \"" << Described(content) << "\"";
    separator = ", ";
  }
  *out << "}";
}

Listing DirectoryListing(const fs::path& dir) {
  Listing listing;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).generic_string();
    // Links are tested first because the other checks follow them and would report the target's
    // kind.
    if (entry.is_symlink()) listing[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory()) listing[name] = "<dir>";
    else if (entry.is_regular_file()) listing[name] = ReadFile(entry.path());
    else listing[name] = "<special>";
  }
  return listing;
}

Listing DownloadListing(const fs::path& downloads) {
  Listing listing = DirectoryListing(downloads);
  // Only the folder's own entry goes; files inside it have entries of their own.
  std::erase_if(listing, [](const auto& entry) {
    return entry.second == "<dir>" &&
           fs::path(entry.first).filename() == DownloadDirectory::StagingName;
  });
  return listing;
}

std::string Described(std::string_view content) {
  if (content.size() <= 64) return std::string(content);
  std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
  // Without the cast, bytes above 127 could sign-extend and disturb the hash's upper bits.
  for (const char c : content) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char text[64];
  // At most 53 characters and the terminator, within the 64.
  std::snprintf(text, sizeof text, "%zu bytes, checksum %016" PRIx64, content.size(), hash);
  return text;
}
