#pragma once
// Files that are not regular files, made at a path a test chooses, for what must never wait
// on them or read them: a FIFO, whose open waits for a writer, and a bound Unix socket, which
// cannot be opened at all.
#include <filesystem>

#include "common/core/unique_fd.h"

// A FIFO at path, with nobody at either end; throws std::system_error when it cannot be made.
void MakeFifo(const std::filesystem::path& path);

// A Unix-domain socket bound at path while the object lives; throws std::system_error when it
// cannot be bound.
class BoundUnixSocket {
public:
  explicit BoundUnixSocket(const std::filesystem::path& path);

private:
  UniqueFd socket_;
};
