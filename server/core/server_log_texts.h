#pragma once
// The fixed texts of the Server's log lines, the window's and the sessions', in one place.
// They are the program's own texts, which users and their scripts read as they are: every
// character of them stays as it is. Two of them are misspelt, "Server stoped" and
// "disconected.", and stay so: they are the system's texts as its users have always seen
// them, and what a script or a log watcher waits for, the benchmark's among them. The block
// borders and the abort line, which both programs write, are in log_line.h. The lines built
// around a path and a failure's words are made by the functions below.
//
// Where a text is the start of a line, what follows it is told beside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Kept on purpose, with who relies on it: docs/compatibility.md.
namespace server_log {

// The listener: followed by the quoted port text.
inline constexpr char StartedAtPort[] = "Server started at port ";
inline constexpr char Stopped[] = "Server stoped";
// The download directory cannot be made: followed by its quoted name.
inline constexpr char CannotCreateDir[] = "cant create dir: ";
// The desktop cannot open the download folder; `folder` is its path as shown
// (DownloadPaths::Shown).
inline std::string CannotOpenFolder(std::string_view folder) {
  return "#Cannot open the folder \"" + std::string(folder) +
         "\": the desktop has no program for it";
}

// A session: the quoted "address:port" of its peer follows the first and comes before the
// second.
inline constexpr char AcceptFrom[] = "<Accept> from ";
inline constexpr char DisconnectedEnding[] = " disconected.";
// Followed by the quoted marker.
inline constexpr char AcceptedMarker[] = "| Accepted marker: ";

// A line message: the text quoted, the bytes it took on the wire and its length not.
inline constexpr char DeadLine[] = "| Dead line...";
inline constexpr char ReceivedLine[] = "| Received line: ";
inline constexpr char ReceivedBytes[] = "| Received bytes: ";
inline constexpr char ReceivedLength[] = "| Received length: ";

// A file message: the name quoted, the size quoted, and the end line "| File " + quoted
// name + " received".
inline constexpr char FileName[] = "| File name: ";
inline constexpr char FileSize[] = "| File size: ";
inline constexpr char Receiving[] = "| Receiving...";
inline constexpr char FileLine[] = "| File ";
inline constexpr char ReceivedEnding[] = " received";

// Opens a line that says why a session ended or a file was not stored, before an error's
// message.
inline constexpr char NoteOpening[] = "#";
// Around the limit on a line's length, in bytes.
inline constexpr char LineTooLong[] = "#Line too long: more than ";
inline constexpr char LineTooLongEnding[] = " bytes without a line end";
inline constexpr char HeaderCutShort[] = "#The connection ended in the middle of a file header";
// Followed by the size as it was read, in decimal.
inline constexpr char InvalidFileSize[] = "#Invalid file size: ";

// The lines about a file that could not be made, stored or kept; `path` is a file's full
// path and `keptAs` or `partPath` its part's (DownloadPaths::File and Part), `reason` the
// failure's words.
inline std::string CannotCreateFile(std::string_view path, std::string_view reason) {
  return "#Cannot create file \"" + std::string(path) + "\". " + std::string(reason);
}
inline constexpr char DownloadsNotOpen[] = "The download directory is not open";
// The complete content could not take its name; where it is instead, or why it is lost.
inline std::string CannotStoreFile(std::string_view path, std::string_view reason,
                                   std::string_view keptAs, std::string_view lostBecause) {
  return "#Cannot store file \"" + std::string(path) + "\": " + std::string(reason) +
         (lostBecause.empty() ? "; the received file is \"" + std::string(keptAs) + "\""
                              : "; the received file was lost: " + std::string(lostBecause));
}
// Ends the line of a failed write: what became of the file being written.
inline constexpr char PartialRemoved[] = "; the partial file was removed";
inline constexpr char PartialNotRemoved[] = "; the partial file could not be removed: ";

// After "# Abort connection...": what became of what arrived of a file of `size` bytes.
inline std::string NothingArrived(std::int64_t size) {
  return "#None of the file's " + std::to_string(size) + " bytes arrived; no part is kept";
}
inline std::string PartKept(std::string_view partPath, std::int64_t received, std::int64_t size) {
  return "#The part received is \"" + std::string(partPath) + "\": " + std::to_string(received) +
         " of " + std::to_string(size) + " bytes";
}
inline std::string PartNotKept(std::string_view partPath, std::int64_t received, std::int64_t size,
                               std::string_view reason) {
  return "#The part received (" + std::to_string(received) + " of " + std::to_string(size) +
         " bytes) could not be kept as \"" + std::string(partPath) + "\": " + std::string(reason);
}

// An encrypted connection, after its Accept line; `name` is the quoted name its certificate
// gives, `key` its key's fingerprint in groups. None of these is ever logged for a plain
// connection.
inline std::string HandshakeFailed(std::string_view reason) {
  return "#The TLS handshake failed: " + std::string(reason);
}
inline constexpr char HandshakeTimedOut[] = "it did not end within ";
inline constexpr char NoIdentity[] =
    "#Cannot encrypt: this Server has no key of its own (see the log of its start)";
inline std::string FromTrusted(std::string_view name, std::string_view key) {
  return "#Encrypted, from " + std::string(name) + ", a trusted sender (key " + std::string(key) +
         ")";
}
inline std::string FromUnknown(std::string_view name, std::string_view key) {
  return "#Encrypted, from " + std::string(name) + ", whose key is not known (key " +
         std::string(key) + "): waiting for the answer";
}
inline constexpr char AcceptedOnce[] = "#Accepted for this connection";
inline constexpr char AcceptedAlways[] = "#Accepted, and trusted from now on";
inline constexpr char AcceptedNotKept[] =
    "#Accepted for this connection; it cannot be trusted always: ";
inline constexpr char RefusedByUser[] = "#Refused";
inline constexpr char RefusedUnanswered[] = "#Refused: no answer came in time";
inline constexpr char RefusedCrowded[] =
    "#Refused: other senders from this address already wait for an answer";
inline constexpr char RefusedGone[] =
    "#The sender left, having sent nothing, before an answer came";
inline constexpr char RefusedStopping[] = "#Refused: the Server stopped";
inline std::string KeyChanged(std::string_view name, std::string_view key) {
  return "#Refused: " + std::string(name) + " is trusted with another key, not this one (key " +
         std::string(key) + ")";
}
inline std::string UnknownRefused(std::string_view name, std::string_view key) {
  return "#Refused: this Server takes only trusted senders, and " + std::string(name) +
         " is not one (key " + std::string(key) + ")";
}
inline constexpr char PlainRefused[] =
    "#Refused: this Server takes only trusted senders, and this connection is not encrypted";

// What the Server could not have of its credentials as it started (server_credentials.h):
// a failure's words, which name the file, and then what follows from it.
inline std::string CannotEncrypt(std::string_view failure) {
  return "#" + std::string(failure) + "; encrypted connections are refused until it is mended";
}
inline std::string CannotTrust(std::string_view failure) {
  return "#" + std::string(failure) +
         "; every encrypted sender is asked about, and none can be trusted always until it is "
         "mended";
}
inline std::string TrustedNotUnderstood(std::string_view path, std::size_t lines) {
  return "#" + std::to_string(lines) + (lines == 1 ? " line" : " lines") + " of \"" +
         std::string(path) + "\" trust no sender: they do not read as a name and a key";
}

// The window's setting of whom the Server takes, switched or read (`path` is its file).
inline constexpr char OpenToAnyone[] = "#Open to anyone on the network";
inline constexpr char OnlyTrusted[] = "#Only trusted senders may send";
inline std::string CannotReadSettings(std::string_view path) {
  return "#Cannot read the settings \"" + std::string(path) +
         "\"; only trusted senders may send until it is mended";
}
inline std::string CannotKeepSettings(std::string_view path) {
  return "#Cannot keep the settings in \"" + std::string(path) +
         "\"; the change holds until the Server ends";
}

}  // namespace server_log
