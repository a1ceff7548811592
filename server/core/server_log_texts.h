#pragma once
// The fixed texts of the Server's log lines, the window's and the sessions', in one place.
// They are the program's own texts, which users and their scripts read as they are: every
// character of them stays as it is. Two of them are misspelt, "Server stoped" and
// "disconected.", and stay so: they are the system's texts as its users have always seen
// them, and what a script or a log watcher waits for, the benchmark's among them. The block
// borders and the abort line, which both programs write, are in logline.h; texts built
// around a system error's message stay beside the code that builds them.
//
// Where a text is the start of a line, what follows it is told beside it.
namespace server_log {

// The listener: followed by the quoted port text.
inline constexpr char StartedAtPort[] = "Server started at port ";
inline constexpr char Stopped[] = "Server stoped";
// The download directory cannot be made: followed by its quoted name.
inline constexpr char CannotCreateDir[] = "cant create dir: ";
// Around the download folder's path, when the desktop cannot open it.
inline constexpr char CannotOpenFolder[] = "#Cannot open the folder \"";
inline constexpr char NoProgramForFolder[] = "\": the desktop has no program for it";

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

}  // namespace server_log
