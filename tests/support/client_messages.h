#pragma once
// What the Client puts on the wire and in its log when it sends a file, as the tests of its
// sending core and of its window expect them.
#include <cstddef>
#include <string>
#include <vector>

// The three header lines of a file message: the marker "file", the name, the size.
[[nodiscard]] std::string FileMessageHeader(const std::string& name, std::size_t size);

// The log lines of a file's transfer from the block's opening up to "| Sending...".
[[nodiscard]] std::vector<std::string> FileHeaderLog(const std::string& name, std::size_t size);
// The lines that close the log of a complete transfer.
[[nodiscard]] std::vector<std::string> FileSentLog(const std::string& name);
