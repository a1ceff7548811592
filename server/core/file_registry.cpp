/*
 * Holds the paths in use in one set under a mutex: TryClaim inserts a path, and the Claim it
 * returns erases it again on destruction. A Claim points back to its registry, which must
 * therefore outlive it.
 */
#include "server/core/file_registry.h"

#include <utility>

FileRegistry::Claim::Claim(FileRegistry* registry, std::string path)
    : registry_(registry), path_(std::move(path)) {}

FileRegistry::Claim::Claim(Claim&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), path_(std::move(other.path_)) {}

FileRegistry::Claim& FileRegistry::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    // The path held so far is given up first, or it would stay claimed for good.
    Release();
    registry_ = std::exchange(other.registry_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileRegistry::Claim::~Claim() { Release(); }

void FileRegistry::Claim::Release() {
  if (registry_ == nullptr) return;
  const MutexLock lock(registry_->mutex_);
  registry_->claimed_.erase(path_);
  registry_ = nullptr;
}

FileRegistry::Claim FileRegistry::TryClaim(const std::string& path) {
  const MutexLock lock(mutex_);
  if (!claimed_.insert(path).second) return {};
  return Claim(this, path);
}
