#pragma once
// The fixed texts of the Client's log lines, the window's and the sending's, in one place.
// They are the program's own texts, which users and their scripts read as they are: every
// character of them stays as it is, the Russian one too. The block borders and the abort
// line, which both programs write, are in log_line.h; texts built around a system error's
// message stay beside the code that builds them.
//
// Where a text is the start of a line, what follows it is told beside it.
// Kept on purpose, with who relies on it: docs/compatibility.md.
namespace client_log {

// The connection: followed by the quoted "host:port" as typed.
inline constexpr char ConnectedTo[] = "Connected to ";
inline constexpr char DisconnectedFrom[] = "Disconnected from ";
// After the connect line of an encrypted connection, before the Server's key in groups.
inline constexpr char EncryptedWithKey[] = "#Encrypted; the Server's key is ";
// The Host box menu's entry that lets a changed key be trusted, before "host:port"; the note
// of a changed key names it.
inline constexpr char ForgetKeyOf[] = "Forget the key of ";

// A line message's block; the text and the count that its send gave are quoted, the length
// is not.
inline constexpr char SendString[] = "| Send string ";
inline constexpr char SendBytes[] = "| Send bytes: ";
inline constexpr char SendLength[] = "| Send length: ";

// A file message: the chosen path quoted, then the block with "file:name:size" quoted, the
// name quoted, the size quoted, and the end line "| File " + quoted name + " sent".
inline constexpr char SendingFile[] = "Отправка файла ";
inline constexpr char SendMarkerString[] = "| Send marker string ";
inline constexpr char FileName[] = "| File name: ";
inline constexpr char FileSize[] = "| File size: ";
inline constexpr char Sending[] = "| Sending...";
inline constexpr char FileLine[] = "| File ";
inline constexpr char SentEnding[] = " sent";
// Opens a line that says what went wrong or was left undone: before an error's message, or
// before the quoted path of what was not sent.
inline constexpr char NoteOpening[] = "# ";

// The server ended an idle connection, or spoke on it, which it never does; the disconnect
// line follows.
inline constexpr char ServerClosed[] = "# The server closed the connection";
inline constexpr char ServerSent[] = "# The server sent data, which it never should; disconnecting";

// What is not sent, and why.
inline constexpr char FileBeingSent[] = "# A file is being sent; wait until it ends";
inline constexpr char LineBeingSent[] = "# A line is being sent; wait until it ends";
inline constexpr char LineWithBreak[] = "# The line contains a line break; it cannot be sent";
inline constexpr char FileNameWithBreak[] =
    "# The file name contains a line break; it cannot be sent";
inline constexpr char TransferCancelled[] = "# Transfer cancelled: disconnected";
inline constexpr char DroppedWhileNotConnected[] =
    "# Not connected: connect to a server, then drop the files again";
// When a transfer of several chosen files ended the connection before the last of them.
inline constexpr char ChosenWhileNotConnected[] =
    "# Not connected: the rest of the chosen files are not sent";
// After "# " and the quoted path of a dropped folder.
inline constexpr char FolderNotSent[] = " is a folder; only files can be sent";
// After "# " and the quoted path of a FIFO, a device or a socket.
inline constexpr char NotRegularFile[] = " is not a regular file; only regular files can be sent";

}  // namespace client_log
