#pragma once
// The files that sessions are receiving right now, by full path, so that no two sessions ever
// receive under the same name; and the space each of them may still write, so that a new
// file is admitted only where it fits beside them. All the files a registry holds space for
// lie on one file system, the download directory's. Thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class FileRegistry {
public:
  // Holds one path while alive; empty when the path was already held by another.
  class Claim {
  public:
    Claim() = default;
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();
    [[nodiscard]] explicit operator bool() const { return registry_ != nullptr; }

    // `bytes` more of the file have been written out: it may still take that much less.
    void Wrote(std::uint64_t bytes);

  private:
    friend class FileRegistry;
    Claim(FileRegistry* registry, std::string path);
    void Release();
    FileRegistry* registry_ = nullptr;
    std::string path_;
  };

  [[nodiscard]] Claim TryClaim(const std::string& path);
  // Holds `size` bytes for the file of `claim` if they fit into `room` beside what every
  // other claimed file may still write; false, and nothing held, when they do not. Checking
  // and holding are one step, so that two files starting at once cannot both take the room.
  [[nodiscard]] bool TryHold(Claim& claim, std::uint64_t size, std::uint64_t room);

private:
  std::mutex mutex_;
  std::map<std::string, std::uint64_t> held_;  // each claimed path: what it may still write
  std::uint64_t totalHeld_ = 0;
};
