#pragma once
// A fresh directory for one test, removed with everything in it afterwards.
#include <filesystem>
#include <string>
#include <string_view>

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }
  // Writes a file of that name and content here; its path.
  [[nodiscard]] std::string MakeFile(const std::string& name, std::string_view content) const;

private:
  std::filesystem::path path_;
};

// Changes the working directory for the lifetime of the object.
class ScopedWorkingDir {
public:
  explicit ScopedWorkingDir(const std::filesystem::path& dir);
  ~ScopedWorkingDir();

private:
  std::filesystem::path previous_;
};

[[nodiscard]] std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// n bytes of a repeatable pattern that no shift or truncation reproduces.
[[nodiscard]] std::string PatternBytes(std::size_t n, unsigned seed = 1);
