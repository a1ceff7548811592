#pragma once
// A small tmpfs mounted on a directory while alive, to stand for a disk that fills up, or,
// mounted read-only, for a place where nothing may be made.
#include <filesystem>
#include <string>

class ScopedTmpfs {
public:
  // size as mount takes it ("16m"). Mounted() is false, with the reason in Failure(), when the
  // system refuses (not root, no right to mount).
  enum class Access { ReadWrite, ReadOnly };
  ScopedTmpfs(std::filesystem::path dir, const std::string& size,
              Access access = Access::ReadWrite);
  // Unmounts, lazily when something still holds it.
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  [[nodiscard]] bool Mounted() const { return mounted_; }
  [[nodiscard]] const std::string& Failure() const { return failure_; }

private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string failure_;
};
