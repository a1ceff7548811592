#pragma once
// What lies below a directory, for tests that compare it whole before and after a peer had
// its way.
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

// Everything below a directory by relative path: a file's content, "<dir>" for a directory,
// "-> target" for a symbolic link (never followed), "<special>" for a FIFO, socket or device
// (never opened: reading a FIFO would wait for a writer). Compared byte for byte.
struct Listing : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;
};
// GoogleTest prints a failure's listings with each long content as Described, so that it reads.
void PrintTo(const Listing& listing, std::ostream* out);

[[nodiscard]] Listing DirectoryListing(const std::filesystem::path& dir);
// What lies below a download directory, its staging folder left out while it is empty: what
// a test compares whole. A file left behind in the staging folder still shows, under its path.
[[nodiscard]] Listing DownloadListing(const std::filesystem::path& downloads);

// A short content as it is, a longer one as its length and a checksum: what a failure shows.
[[nodiscard]] std::string Described(std::string_view content);
