#pragma once
// How the Server names its download folder and the files in it to the user: by the folder's
// absolute path, worked out once from the path the program gives, so that the log, the
// window's tooltip and menu and the desktop notices all name the same place. Only text: it
// looks at no file.
//
// Immutable: any thread may use it.
#include <string>
#include <string_view>

class DownloadPaths {
public:
  // `given` as the program names the folder, perhaps relative to the working directory, which
  // is read now; where the working directory cannot be told, the path as given stands.
  explicit DownloadPaths(std::string given);

  // The path as given, to open the folder by.
  [[nodiscard]] const std::string& Given() const { return given_; }
  // The absolute path with a trailing slash, as log lines and the tooltip name the folder.
  [[nodiscard]] const std::string& Shown() const { return shown_; }
  // The absolute path without the trailing slash (unless it is "/"), as a notice names the
  // folder and as the system names a directory.
  [[nodiscard]] std::string Folder() const;
  // The full path of `name` in the folder, as log lines name a file.
  [[nodiscard]] std::string File(std::string_view name) const;
  // The full path of `name`'s part, where what an aborted transfer of it is kept.
  [[nodiscard]] std::string Part(std::string_view name) const;

  // `<name>.part`; a long name is cut, at a character's start, so that the part's name fits
  // the system's limit on a name.
  [[nodiscard]] static std::string PartName(std::string_view name);

private:
  std::string given_;
  std::string shown_;
};
