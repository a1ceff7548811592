#pragma once
// A peer that floods the Server with tiny line messages, as the flood benchmark starts it in
// a process of its own with --role flood-send.
#include <cstdint>
#include <string>

// The text of message `index` from the sender tagged `tag`: the tag and the index in
// decimal, so that the window can tell each sender's lines and their order apart.
[[nodiscard]] std::string FloodText(char tag, std::int64_t index);

// Connects to 127.0.0.1:port, writes "connected", waits for the go (WaitForGo), sends
// `messages` line messages ("line", FloodText, each with its line end) as fast as the
// server takes them, and closes. Returns the exit code.
int RunFloodSender(std::uint16_t port, std::int64_t messages, char tag);
