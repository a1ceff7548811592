#pragma once
// The messages a client puts on the wire, and the log lines each program makes of them, as
// the tests expect them. A name or text "as shown" is what stands between the log's quotes:
// with every single quote already doubled.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// A log's lines, or a block of them, each without its time stamp.
using Lines = std::vector<std::string>;

// The lines that open and close the block of each message in either log. Stated here rather
// than taken from the programs' code, so that a change to them shows.
inline const std::string OpenBlock = "|------------------------------";
inline const std::string CloseBlock = "+------------------------------";

// --- On the wire.
[[nodiscard]] std::string LineMessage(std::string_view text);
// The three header lines of a file message: the marker "file", the name, the size line.
[[nodiscard]] std::string FileMessageHeader(std::string_view name, std::string_view sizeLine);
[[nodiscard]] std::string FileMessageHeader(std::string_view name, std::size_t size);
[[nodiscard]] std::string FileMessage(std::string_view name, std::string_view content);

// --- In the Server's log.
// The first and the last line of a session; `peer` is its peer as the log quotes it,
// "'address:port'".
[[nodiscard]] std::string AcceptLine(const std::string& peer);
[[nodiscard]] std::string DisconnectLine(const std::string& peer);
// The whole log of a session whose peer left after the messages of `blocks`.
[[nodiscard]] Lines SessionLog(const std::string& peer, std::initializer_list<Lines> blocks);
// The block's opening and the marker line, which every message with a marker gets.
[[nodiscard]] Lines AcceptedMarkerLog(const std::string& shownMarker);
[[nodiscard]] Lines ReceivedLineLog(const std::string& shownText, std::size_t bytes,
                                    std::size_t length);
// From the block's opening up to "| Receiving...".
[[nodiscard]] Lines ReceivedFileHeaderLog(const std::string& shownName,
                                          const std::string& shownSize);
[[nodiscard]] Lines ReceivedFileEndLog(const std::string& shownName);
// The whole block of a file received complete: its header and its end.
[[nodiscard]] Lines ReceivedFileLog(const std::string& shownName, const std::string& shownSize);

// --- In the Client's log.
// From the block's opening up to "| Sending...".
[[nodiscard]] Lines SentFileHeaderLog(const std::string& name, std::size_t size);
// The lines that close the log of a complete transfer.
[[nodiscard]] Lines SentFileEndLog(const std::string& name);

[[nodiscard]] Lines Join(std::initializer_list<Lines> parts);
