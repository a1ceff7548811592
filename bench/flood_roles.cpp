#include "bench/flood_roles.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "bench/bench_support.h"
#include "common/core/file_io.h"
#include "common/core/system_error.h"
#include "common/core/wire.h"

namespace {

// Between the two letters of a marked text; just under the number of marks a single text
// may have, so that the only bound on their cost is that of the log.
constexpr std::size_t VerticalTabs = 998;
// As many letters and marks as a single text may have marked.
constexpr std::size_t Alternations = 1000;
constexpr std::string_view ZeroWidthSpace = "\u200B";

// Messages go out in pieces of about this size, made while the server takes the one before:
// a flood of long lines does not fit in memory whole, and the sender is never what limits it.
constexpr std::size_t PieceBytes = 4 << 20;

void AddMessage(std::string& bytes, const std::string& text) {
  bytes += wire::LineMarker;
  bytes += wire::LineEnd;
  bytes += text;
  bytes += wire::LineEnd;
}

void Send(int socket, const std::string& bytes) {
  if (const Status sent = WriteAll(socket, bytes.data(), bytes.size()); !sent.IsOk())
    throw SystemError(sent.InContext("send"));
}

}  // namespace

FloodKind ParseFloodKind(const std::string& name) {
  for (const FloodKind kind :
       {FloodKind::Short, FloodKind::Long, FloodKind::Marked, FloodKind::Alternating})
    if (name == FloodKindName(kind)) return kind;
  throw std::invalid_argument("unknown flood kind " + name);
}

const char* FloodKindName(FloodKind kind) {
  switch (kind) {
    case FloodKind::Short:
      return "short";
    case FloodKind::Long:
      return "long";
    case FloodKind::Marked:
      return "marked";
    case FloodKind::Alternating:
      return "alternating";
  }
  return "?";
}

std::string FloodText(FloodKind kind, char tag, std::int64_t index, std::size_t length) {
  std::string text = tag + std::to_string(index);
  if (kind == FloodKind::Long) {
    text += '.';
    if (text.size() < length) text.append(length - text.size(), 'w');
  } else if (kind == FloodKind::Marked) {
    text.append(VerticalTabs, '\v');
    text += 'z';
  } else if (kind == FloodKind::Alternating) {
    const std::string_view mark = index % 2 == 0 ? "\v" : ZeroWidthSpace;
    for (std::size_t i = 0; i < Alternations; ++i) (text += 'a') += mark;
  }
  return text;
}

int RunFloodSender(std::uint16_t port, std::int64_t messages, char tag, FloodKind kind,
                   std::size_t length) {
  try {
    std::string bytes;
    std::int64_t next = 0;
    // The first piece is made before connecting: a short flood is all in it.
    const auto makePiece = [&] {
      bytes.clear();
      while (next < messages && bytes.size() < PieceBytes)
        AddMessage(bytes, FloodText(kind, tag, next++, length));
    };
    makePiece();
    const UniqueFd socket = ConnectLoopback(port);
    WaitForGo();
    while (!bytes.empty()) {
      Send(socket.Get(), bytes);
      makePiece();
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "flood sender: %s\n", error.what());
    return 1;
  }
}
