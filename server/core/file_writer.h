#pragma once
// Writes one received file from the buffer that the network reads fill: the bytes are read
// straight into it (Room, then Commit), so that they are copied by no one on their way from
// the socket to the file, and what one read brought goes out before the next read, as a
// bare loop of recv and write does: gathering reads into larger pieces held the peer up
// (bench/README.md, "Writes that keep pace with the reads").
//
// One thread owns a writer. A failure gives a Status in the context
// "Cannot write file \"<path>\"", of the kind of the failed call or of the refusal; after it
// the writer drops what it still held, since those bytes can no longer land in order, and
// writes nothing more.
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/core/status.h"
#include "common/core/unique_fd.h"

class FileWriter {
public:
  // One read's worth at most: a socket that holds more gives it in the next read.
  static constexpr std::size_t BufferSize = 1024 * 1024;
  // A larger read goes out in writes of this size: ext4 sizes a file's folios by the write,
  // and larger ones cost far more on a guest that hands freed memory back to its host
  // (bench/README.md, "ext4: the size of the writes").
  static constexpr std::size_t WriteSize = 512 * 1024;

  // Asked before each write-out of `bytes`; a refusal fails the write with its text.
  using WriteCheck = std::function<Status(std::size_t bytes)>;

  // Takes an open, writable file; `path` only names it in error messages.
  FileWriter(UniqueFd file, std::string path, WriteCheck mayWrite = {});
  // Writes out what the last read brought, ignoring failures, and closes the file; what
  // becomes of the file then is its owner's to say (ReceivedFile removes it unless it was
  // completed or kept as its part).
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // The whole buffer, for the file's next bytes, once what it held is written out, which
  // may fail.
  [[nodiscard]] StatusOr<std::span<char>> Room();
  // The first count bytes of the last Room() are the file's next bytes.
  void Commit(std::size_t count);
  // Writes out what is held and closes the file; fails when either fails (the file is
  // closed then all the same). Closing a closed writer does nothing.
  [[nodiscard]] Status Close();

private:
  [[nodiscard]] Status WriteOut();
  // Drops what is held and the file; the failure in the writer's context.
  [[nodiscard]] Status Fail(const Status& failure);

  UniqueFd file_;
  std::string path_;
  WriteCheck mayWrite_;
  std::unique_ptr<char[]> buffer_;
  std::size_t held_ = 0;
};
