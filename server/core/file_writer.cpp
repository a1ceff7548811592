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
  if (const std::size_t whole = (end_ - begin_) / WriteSize * WriteSize; whole > 0) {
    if (Status written = WriteOut(begin_ + whole); !written.IsOk()) return written;
  }
  if (begin_ == end_) begin_ = end_ = 0;
  return std::span<char>(buffer_.get() + end_, BufferSize - end_);
}

void FileWriter::Commit(std::size_t count) { end_ += count; }

Status FileWriter::Close() {
  if (!file_.Valid()) return {};
  if (Status written = WriteOut(end_); !written.IsOk()) return written;
  // close() is where some file systems report a write that did not make it.
  if (::close(file_.Release()) != 0 && errno != EINTR) return Fail(errno);
  return {};
}

Status FileWriter::WriteOut(std::size_t end) {
  const std::size_t count = end - begin_;
  while (begin_ < end) {
    const std::size_t piece = std::min(WriteSize, end - begin_);
    if (const int error = WriteAll(file_.Get(), buffer_.get() + begin_, piece); error != 0)
      return Fail(error);
    begin_ += piece;
  }
  if (writtenOut_ && count > 0) writtenOut_(count);
  return {};
}

Status FileWriter::Fail(int error) {
  begin_ = end_ = 0;
  file_.Reset();
  return Status::FromErrno(error, "Cannot write file \"" + path_ + "\"");
}
