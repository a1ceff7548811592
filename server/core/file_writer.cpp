/*
 * Moves received bytes to a file through one reusable buffer: Room writes out what the last Commit
 * announced and lends the buffer again, and Close writes out the rest. A failed write or check
 * ends in Fail, which closes the descriptor, so a valid descriptor means the writer still works.
 */
#include "server/core/file_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/core/file_io.h"

FileWriter::FileWriter(UniqueFd file, std::string path, WriteCheck mayWrite)
    : file_(std::move(file)),
      path_(std::move(path)),
      mayWrite_(std::move(mayWrite)),
      buffer_(std::make_unique_for_overwrite<char[]>(BufferSize)) {}

FileWriter::~FileWriter() {
  // Nobody is left to tell of a failure; the file is closed and keeps what reached it.
  (void)Close();
}

StatusOr<std::span<char>> FileWriter::Room() {
  if (!file_.Valid()) return Fail(Status::FromErrno(EBADF));
  if (Status written = WriteOut(); !written.IsOk()) return written;
  return std::span<char>(buffer_.get(), BufferSize);
}

void FileWriter::Commit(std::size_t count) { held_ = count; }

Status FileWriter::Close() {
  // Also the way out after a failure, which the call that met it has already returned.
  if (!file_.Valid()) return {};
  if (Status written = WriteOut(); !written.IsOk()) return written;
  // close() is where some file systems report a write that did not make it.
  if (::close(file_.Release()) != 0 && errno != EINTR) return Fail(Status::FromErrno(errno));
  return {};
}

Status FileWriter::WriteOut() {
  // Taken and zeroed in one step, so the same bytes are never written twice.
  const std::size_t count = std::exchange(held_, 0);
  if (count == 0) return {};
  if (mayWrite_) {
    if (const Status may = mayWrite_(count); !may.IsOk()) return Fail(may);
  }
  // The check above was asked once for the whole count; 700 KiB then goes out as 512 and 188 KiB.
  for (std::size_t done = 0; done < count; done += WriteSize) {
    const std::size_t piece = std::min(WriteSize, count - done);
    if (const Status written = WriteAll(file_.Get(), buffer_.get() + done, piece); !written.IsOk())
      return Fail(written);
  }
  return {};
}

Status FileWriter::Fail(const Status& failure) {
  held_ = 0;
  file_.Reset();
  return failure.InContext("Cannot write file \"" + path_ + "\"");
}
