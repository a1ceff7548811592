#pragma once
// A tmpfs of its own for the benchmark's files, so that the programs' own cost per byte
// shows rather than the disk's. Mounting takes root; TmpfsDirectory falls back to /dev/shm,
// which every Linux system has as a tmpfs.
#include <cstdint>
#include <filesystem>
#include <memory>

class TmpfsMount {
public:
  // Mounts a tmpfs of at most `bytes` on a new directory below /tmp; throws SystemError.
  explicit TmpfsMount(std::int64_t bytes);
  // Unmounts it (its files go with it) and removes the directory.
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Where the tmpfs run puts its files: a mount of its own when we are root (`mount` is set
// then), or else a new directory below /dev/shm, which the run removes itself.
struct TmpfsPlace {
  std::unique_ptr<TmpfsMount> mount;
  std::filesystem::path dir;     // the mount, or empty
  std::filesystem::path parent;  // /dev/shm, or empty
};
[[nodiscard]] TmpfsPlace TmpfsDirectory(std::int64_t bytes);
