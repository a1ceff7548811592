#pragma once
// The files that sessions are receiving right now, by full path, so that no two sessions ever
// receive under the same name. Thread-safe.
#include <set>
#include <string>

#include "common/core/mutex.h"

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

  private:
    friend class FileRegistry;
    Claim(FileRegistry* registry, std::string path);
    void Release();
    FileRegistry* registry_ = nullptr;
    std::string path_;
  };

  [[nodiscard]] Claim TryClaim(const std::string& path);

private:
  Mutex mutex_;
  std::set<std::string> claimed_ GUARDED_BY(mutex_);
};
