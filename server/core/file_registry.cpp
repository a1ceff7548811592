/*
 * Keeps one map entry per claimed path and, in totalHeld_, the sum of the entries. Both change
 * together under mutex_. TryClaim adds an entry at zero, TryHold raises it, Wrote lowers it and
 * Release erases it.
 */
#include "server/core/file_registry.h"

#include <algorithm>
#include <utility>

FileRegistry::Claim::Claim(FileRegistry* registry, std::string path)
    : registry_(registry), path_(std::move(path)) {}

FileRegistry::Claim::Claim(Claim&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), path_(std::move(other.path_)) {}

FileRegistry::Claim& FileRegistry::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    // Without this the path held before would stay claimed for good.
    Release();
    registry_ = std::exchange(other.registry_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileRegistry::Claim::~Claim() { Release(); }

void FileRegistry::Claim::Wrote(std::uint64_t bytes) {
  if (registry_ == nullptr) return;
  std::lock_guard lock(registry_->mutex_);
  std::uint64_t& held = registry_->held_[path_];
  // Writing 10 bytes against 4 held takes off 4; uncapped, the unsigned counts would wrap.
  const std::uint64_t done = std::min(bytes, held);
  held -= done;
  registry_->totalHeld_ -= done;
}

void FileRegistry::Claim::Release() {
  if (registry_ == nullptr) return;
  std::lock_guard lock(registry_->mutex_);
  if (const auto entry = registry_->held_.find(path_); entry != registry_->held_.end()) {
    registry_->totalHeld_ -= entry->second;
    registry_->held_.erase(entry);
  }
  registry_ = nullptr;
}

FileRegistry::Claim FileRegistry::TryClaim(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!held_.emplace(path, 0).second) return {};
  return Claim(this, path);
}

bool FileRegistry::TryHold(Claim& claim, std::uint64_t size, std::uint64_t room) {
  if (claim.registry_ != this) return false;
  std::lock_guard lock(mutex_);
  // The first test keeps the subtraction from wrapping; with room 100 and 70 held, 30 fits and 31
  // does not.
  if (room < totalHeld_ || size > room - totalHeld_) return false;
  held_[claim.path_] += size;
  totalHeld_ += size;
  return true;
}
