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
  // ...and written out as soon as a piece of this size is held, in whole pieces only, so
  // that each write covers whole, aligned pages of the file: on ext4, pieces of 128 KiB cost
  // half of what writes of whatever a read brought cost. The writes also keep pace with the
  // reads, so that the peer is not held up while a whole buffer goes out. ext4 sizes a
  // file's folios by the write, and writes of 1 MiB took them from the large free blocks
  // that a virtual machine gives back to its host: remaking those cost ten times the write
  // itself (3-4 s per GiB). 256 KiB did so at times, 128 KiB not.
  static constexpr std::size_t WriteSize = 128 * 1024;
  static_assert(BufferSize % WriteSize == 0);

  // Told how many bytes each write put into the file, once they are there.
  using WrittenOut = std::function<void(std::size_t bytes)>;

  // Takes an open, writable file; `path` only names it in error messages.
  FileWriter(UniqueFd file, std::string path, WrittenOut writtenOut = {});
  // Writes out what it can of the buffer, ignoring failures, and closes the file: a session
  // that ends by an unexpected error still keeps every byte it received.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // The free end of the buffer, for the file's next bytes; never empty. The whole pieces
  // held are written out first, which may fail.
  [[nodiscard]] StatusOr<std::span<char>> Room();
  // The first count bytes of the last Room() are the file's next bytes.
  void Commit(std::size_t count);
  // Writes out everything held and closes the file; fails when either fails (the file is
  // closed then all the same). Closing a closed writer does nothing.
  [[nodiscard]] Status Close();

private:
  // Writes out the held bytes from the start of the first piece up to `end`.
  [[nodiscard]] Status WriteOut(std::size_t end);
  [[nodiscard]] Status Fail(int error);

  UniqueFd file_;
  std::string path_;
  WrittenOut writtenOut_;
  std::unique_ptr<char[]> buffer_;
  // The bytes held are [begin_, end_). begin_ is a whole number of pieces, so a full buffer
  // holds whole pieces only, and the next bytes start at its beginning again.
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};
