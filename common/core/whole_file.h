#pragma once
// The files a program keeps for itself (its key, its certificate, the peers it knows), read
// whole with a bound on their size, and written whole under a temporary name in their own
// folder, made durable, and only then put under their name: whatever has the name is always
// a whole file, whether the program crashed or the disk filled half way. Every status names
// the file with the context its caller gives ("Cannot use the key \"/x/client.key\"").
//
// Any thread may call these. Two writers of one name at once each stage a file of their own.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/status.h"

struct WholeFile {
  std::string content;
  mode_t mode = 0;  // its permission bits
};

// The regular file at path, if there is one; nullopt when nothing has the name. Refused,
// with nothing read, when what has the name is no regular file (never waiting on a FIFO) or
// holds more than maxBytes; a failed call gives its errno.
[[nodiscard]] StatusOr<std::optional<WholeFile>> ReadWholeFile(const std::string& path,
                                                               std::size_t maxBytes,
                                                               const std::string& context);

enum class Placed { Created, NameTaken };

// Puts content, with exactly the permission bits `mode`, under path only where nothing has
// the name yet (by link(), so that the first of two writers keeps it): NameTaken, with
// nothing changed, when something has it.
[[nodiscard]] StatusOr<Placed> CreateWholeFile(const std::string& path, std::string_view content,
                                               mode_t mode, const std::string& context);

// Puts content, with exactly the permission bits `mode`, under path in place of whatever had
// the name (by rename(), so that a reader sees the old file or the new one).
[[nodiscard]] Status ReplaceWholeFile(const std::string& path, std::string_view content,
                                      mode_t mode, const std::string& context);
