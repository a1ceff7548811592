#pragma once
// A peer that floods the Server with line messages, as the flood benchmark starts it in a
// process of its own with --role flood-send.
#include <cstdint>
#include <string>

// What the texts of a flood look like.
enum class FloodKind {
  Short,   // the tag and the index: a few bytes
  Long,    // the tag, the index, a full stop and letters up to the length asked for
  Marked,  // the tag, the index, 998 VT characters and a letter: every VT is marked in the log
  // The tag, the index and a thousand times a letter and a mark, VT in every other message
  // and ZWSP in the rest: each mark is a run of the log's text of its own.
  Alternating,
};

// "short", "long", "marked" or "alternating"; throws std::invalid_argument for anything else.
[[nodiscard]] FloodKind ParseFloodKind(const std::string& name);
[[nodiscard]] const char* FloodKindName(FloodKind kind);

// The text of message `index` from the sender tagged `tag`. It starts with the tag and the
// index in decimal, so that the window can tell each sender's lines and their order apart.
// `length` counts only for FloodKind::Long.
[[nodiscard]] std::string FloodText(FloodKind kind, char tag, std::int64_t index,
                                    std::size_t length);

// Connects to 127.0.0.1:port, writes "connected", waits for the go (WaitForGo), sends
// `messages` line messages ("line", FloodText, each with its line end) as fast as the
// server takes them, and closes. Returns the exit code.
int RunFloodSender(std::uint16_t port, std::int64_t messages, char tag, FloodKind kind,
                   std::size_t length);
