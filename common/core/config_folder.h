#pragma once
// The folder where a program keeps what it knows between runs: its identity and the peers
// it has pinned. $XDG_CONFIG_HOME/line-transfer, or $HOME/.config/line-transfer where
// XDG_CONFIG_HOME is unset, empty or not absolute (as the XDG base directory rules say to
// treat a relative one). Nothing else reads those variables.
//
// A value: any thread may use its own copy.
#include <string>
#include <string_view>
#include <utility>

#include "common/core/status.h"

class ConfigFolder {
public:
  static constexpr std::string_view Name = "line-transfer";

  // The folder for this user, made when it is not there (with its parents, each for this
  // user alone); the status names the folder that could not be made, or says that neither
  // variable gives a place for it.
  [[nodiscard]] static StatusOr<ConfigFolder> Open();
  // The folder at an absolute path, made as above; a relative path is refused.
  [[nodiscard]] static StatusOr<ConfigFolder> At(const std::string& path);

  // Absolute and normal, without a trailing slash.
  [[nodiscard]] const std::string& Path() const { return path_; }
  // The path of a file in it.
  [[nodiscard]] std::string File(std::string_view name) const;

private:
  explicit ConfigFolder(std::string path) : path_(std::move(path)) {}

  std::string path_;
};
