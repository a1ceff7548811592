#include "server/core/file_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/core/file_io.h"

FileWriter::FileWriter(UniqueFd file, std::string path, WrittenOut writtenOut)
    : file_(std::move(file)),
      path_(std::move(path)),
      writtenOut_(std::move(writtenOut)),
      buffer_(std::make_unique_for_overwrite<char[]>(BufferSize)) {}

FileWriter::~FileWriter() {
  // Nobody is left to tell of a failure; the file is closed and keeps what reached it.
  (void)Close();
}

StatusOr<std::span<char>> FileWriter::Room() {
  if (!file_.Valid()) return Fail(EBADF);
  if (used_ == BufferSize) {
    if (Status flushed = Flush(); !flushed.IsOk()) return flushed;
  }
  return std::span<char>(buffer_.get() + used_, BufferSize - used_);
}

void FileWriter::Commit(std::size_t count) { used_ += count; }

Status FileWriter::Close() {
  if (!file_.Valid()) return {};
  if (Status flushed = Flush(); !flushed.IsOk()) return flushed;
  // close() is where some file systems report a write that did not make it.
  if (::close(file_.Release()) != 0 && errno != EINTR) return Fail(errno);
  return {};
}

Status FileWriter::Flush() {
  const std::size_t count = std::exchange(used_, 0);
  for (std::size_t done = 0; done < count; done += WriteSize) {
    const std::size_t piece = std::min(WriteSize, count - done);
    if (const int error = WriteAll(file_.Get(), buffer_.get() + done, piece); error != 0)
      return Fail(error);
  }
  if (writtenOut_ && count > 0) writtenOut_(count);
  return {};
}

Status FileWriter::Fail(int error) {
  used_ = 0;
  file_.Reset();
  return Status::FromErrno(error, "Cannot write file \"" + path_ + "\"");
}
