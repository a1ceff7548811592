#include "file_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "file_io.h"
#include "system_error.h"

FileWriter::FileWriter(UniqueFd file, std::string path, WrittenOut writtenOut)
    : file_(std::move(file)),
      path_(std::move(path)),
      writtenOut_(std::move(writtenOut)),
      buffer_(std::make_unique_for_overwrite<char[]>(BufferSize)) {}

FileWriter::~FileWriter() {
  try {
    Close();
  } catch (const SystemError&) {
    // Nobody is left to tell; the file is closed and keeps what reached it.
  }
}

std::span<char> FileWriter::Room() {
  if (!file_.Valid()) Fail(EBADF);
  if (used_ == BufferSize) Flush();
  return {buffer_.get() + used_, BufferSize - used_};
}

void FileWriter::Commit(std::size_t count) { used_ += count; }

void FileWriter::Close() {
  if (!file_.Valid()) return;
  Flush();
  // close() is where some file systems report a write that did not make it.
  if (::close(file_.Release()) != 0 && errno != EINTR) Fail(errno);
}

void FileWriter::Flush() {
  const std::size_t count = std::exchange(used_, 0);
  for (std::size_t done = 0; done < count; done += WriteSize) {
    const std::size_t piece = std::min(WriteSize, count - done);
    if (const int error = WriteAll(file_.Get(), buffer_.get() + done, piece); error != 0)
      Fail(error);
  }
  if (writtenOut_ && count > 0) writtenOut_(count);
}

void FileWriter::Fail(int error) {
  used_ = 0;
  file_.Reset();
  throw SystemError("Cannot write file \"" + path_ + "\"", error);
}
