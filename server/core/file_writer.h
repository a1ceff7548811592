#pragma once
// Writes one received file through a large buffer, so that a transfer arriving in small
// network reads costs one system call per buffer rather than one per read.
//
// One thread owns a writer. A failure raises SystemError with the context
// "Cannot write file \"<path>\"" and the system's text; after it the writer drops what it
// still held, since those bytes can no longer land in order, and writes nothing more.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "unique_fd.h"

class FileWriter {
public:
  static constexpr std::size_t BufferSize = 256 * 1024;

  // Told how many bytes each write put into the file, once they are there.
  using WrittenOut = std::function<void(std::size_t bytes)>;

  // Takes an open, writable file; `path` only names it in error messages.
  FileWriter(UniqueFd file, std::string path, WrittenOut writtenOut = {});
  // Writes out what it can of the buffer, ignoring failures, and closes the file: a session
  // that ends by an unexpected error still keeps every byte it received.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Takes all count bytes, or raises.
  void Write(const char* data, std::size_t count);
  // Writes out everything held and closes the file; raises when either fails (the file is
  // closed then all the same). Closing a closed writer does nothing.
  void Close();

private:
  void Flush();
  void WriteOut(const char* data, std::size_t count);
  [[noreturn]] void Fail(int error);

  UniqueFd file_;
  std::string path_;
  WrittenOut writtenOut_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};
