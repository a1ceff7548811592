#pragma once
// Writes one received file through a large buffer, so that a transfer arriving in small
// network reads costs one system call per buffer rather than one per read. The bytes are
// read straight into the buffer (Room, then Commit), so that they are copied by no one on
// their way from the socket to the file.
//
// One thread owns a writer. A failure gives a Status with the context
// "Cannot write file \"<path>\"" and the errno; after it the writer drops what it still held,
// since those bytes can no longer land in order, and writes nothing more.
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/core/status.h"
#include "common/core/unique_fd.h"

class FileWriter {
public:
  // Content is read into the buffer a socket's worth at a time: with 256 KiB a tmpfs cost a
  // third more per byte than with 1 MiB.
  static constexpr std::size_t BufferSize = 1024 * 1024;
  // ...and written out in pieces of this size. ext4 sizes a file's folios by the write, and
  // writes of 1 MiB took them from the large free blocks that a virtual machine gives back
  // to its host: remaking those cost ten times the write itself (3-4 s per GiB). 256 KiB
  // did so at times, 128 KiB not.
  static constexpr std::size_t WriteSize = 128 * 1024;

  // Told how many bytes each write put into the file, once they are there.
  using WrittenOut = std::function<void(std::size_t bytes)>;

  // Takes an open, writable file; `path` only names it in error messages.
  FileWriter(UniqueFd file, std::string path, WrittenOut writtenOut = {});
  // Writes out what it can of the buffer, ignoring failures, and closes the file: a session
  // that ends by an unexpected error still keeps every byte it received.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // The free end of the buffer, for the file's next bytes; never empty: a full buffer is
  // written out first, which may fail.
  [[nodiscard]] StatusOr<std::span<char>> Room();
  // The first count bytes of the last Room() are the file's next bytes.
  void Commit(std::size_t count);
  // Writes out everything held and closes the file; fails when either fails (the file is
  // closed then all the same). Closing a closed writer does nothing.
  [[nodiscard]] Status Close();

private:
  [[nodiscard]] Status Flush();
  [[nodiscard]] Status Fail(int error);

  UniqueFd file_;
  std::string path_;
  WrittenOut writtenOut_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};
