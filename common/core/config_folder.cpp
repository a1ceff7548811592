/*
 * Picks the settings folder from the environment, or takes a given absolute path, and creates what
 * is missing of it. Both ways end in At(), which normalizes the path before making it, so a
 * ConfigFolder exists only once its directory does.
 */
#include "common/core/config_folder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>

namespace {

namespace fs = std::filesystem;

std::optional<fs::path> AbsoluteVariable(const char* name) {
  const char* value = ::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

// Each missing folder on the way, for this user alone; those already there stay as they are.
Status MakeFolders(const fs::path& path, const std::string& context) {
  fs::path made;
  // For "/a/b" the parts are "/", "a" and "b", so the folders tried are "/", "/a" and "/a/b",
  // parents first.
  for (const fs::path& part : path) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
      return Status::FromErrno(errno, context);
  }
  // EEXIST above is also what mkdir gives for a plain file, so the final path is checked to be a
  // directory.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return Status::FromErrno(errno, context);
  if (!S_ISDIR(status.st_mode)) return Status::FromErrno(ENOTDIR, context);
  return {};
}

}  // namespace

StatusOr<ConfigFolder> ConfigFolder::Open() {
  if (const std::optional<fs::path> config = AbsoluteVariable("XDG_CONFIG_HOME"))
    return At((*config / Name).string());
  if (const std::optional<fs::path> home = AbsoluteVariable("HOME"))
    return At((*home / ".config" / Name).string());
  return Status::Refused(
      "Cannot find a folder for the settings: neither XDG_CONFIG_HOME nor HOME is an absolute "
      "path");
}

StatusOr<ConfigFolder> ConfigFolder::At(const std::string& path) {
  if (path.empty() || path[0] != '/')
    return Status::Refused("The settings folder \"" + path + "\" is not an absolute path");
  // "/a/../b/" becomes "/b/" and then "/b"; the size test keeps the root "/" from becoming empty.
  std::string normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  const Status made = MakeFolders(normal, "Cannot make the settings folder \"" + normal + "\"");
  if (!made.IsOk()) return made;
  return ConfigFolder(std::move(normal));
}

std::string ConfigFolder::File(std::string_view name) const {
  return (fs::path(path_) / name).string();
}
