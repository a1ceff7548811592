#include "session.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <vector>

#include "connection.h"
#include "file_writer.h"
#include "logline.h"
#include "system_error.h"
#include "text.h"
#include "unique_fd.h"
#include "wire.h"

namespace {

enum class Step { Next, End };

// A file this session is about to write, held in the registry so that no other session
// writes it at the same time. The claim outlives the writer made from `file`.
struct CreatedFile {
  FileRegistry::Claim claim;
  UniqueFd file;
};

// Names that make a file directly in the download directory, and nothing else.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string_view::npos &&
         name.size() <= NAME_MAX;
}

class Session {
public:
  Session(TcpConnection& connection, SessionSink& sink, FileRegistry& files, const SessionSettings& settings)
      : connection_(connection),
        sink_(sink),
        files_(files),
        settings_(settings),
        peer_(Quoted(connection.RemoteHost() + ":" + connection.RemotePort())),
        block_(wire::BlockSize) {}

  void Run() {
    Display("<Accept> from " + peer_);
    while (ReceiveMessage() == Step::Next) {
    }
  }

private:
  void Display(std::string_view text) { sink_.Display(text); }

  Step ReceiveMessage() {
    const std::optional<std::string> marker = ReadLine();
    if (!marker) return Step::End;
    if (marker->empty() || !connection_.Connected()) return Disconnected();
    Display(BlockOpen);
    Display("| Accepted marker: " + Quoted(*marker));
    if (*marker == wire::LineMarker) return ReceiveLine();
    if (*marker == wire::FileMarker) return ReceiveFile();
    AbortConnection(nullptr);
    return Disconnected();
  }

  Step Disconnected() {
    Display(peer_ + " disconected.");
    return Step::End;
  }

  // The next line, or nothing after logging that it is too long. A line that long is not a
  // peer of ours speaking the protocol, so the session ends on that one "#" line, the same
  // way it ends on any other failure, without a disconnect line after it.
  std::optional<std::string> ReadLine() {
    TextLine line = connection_.ReadTextLine(settings_.maxLineLength);
    if (line.status != LineStatus::TooLong) return std::move(line.text);
    Display("#Line too long: more than " + std::to_string(settings_.maxLineLength) +
            " bytes without a line end");
    return std::nullopt;
  }

  Step ReceiveLine() {
    const std::uint32_t before = connection_.ReceivedByteCount();
    const std::optional<std::string> text = ReadLine();
    if (!text) return Step::End;
    const std::uint32_t consumed = connection_.ReceivedByteCount() - before;
    if (Trimmed(*text).empty()) {
      Display("| Dead line...");
      Display(BlockClose);
      return Step::End;
    }
    Display("| Received line: " + Quoted(*text));
    Display("| Received bytes: " + std::to_string(consumed));
    Display("| Received length: " + std::to_string(text->size()));
    Display(BlockClose);
    return Step::Next;
  }

  Step ReceiveFile() {
    const std::optional<std::string> name = ReadLine();
    if (!name) return Step::End;
    const std::optional<std::string> sizeLine = ReadLine();
    if (!sizeLine) return Step::End;
    const std::optional<std::int64_t> size = ParseSize(*sizeLine);
    if (!size) return Step::End;
    Display("| File name: " + Quoted(*name));
    Display("| File size: " + Quoted(std::to_string(*size)));
    Display("| Receiving...");
    const std::string path = settings_.downloadDir + std::string(FinalComponent(*name, "\\/:"));
    std::optional<CreatedFile> created = Create(path);
    if (!created || !Store(std::move(created->file), path, *size)) return Step::End;
    Display("| File " + Quoted(*name) + " received");
    Display(BlockClose);
    return Step::Next;
  }

  // A size that cannot be received gets one "#" line, like a line that is not a number,
  // before anything about the file is logged.
  std::optional<std::int64_t> ParseSize(const std::string& line) {
    std::int64_t size = 0;
    try {
      size = StrToInt64(line);
    } catch (const ConversionError& error) {
      Display(std::string("#") + error.what());
      return std::nullopt;
    }
    if (size >= 0) return size;
    Display("#Invalid file size: " + std::to_string(size));
    return std::nullopt;
  }

  // Creates or empties the file at `path` (downloadDir + final component), or logs why not.
  // The file is opened relative to the directory and never through a symbolic link, so
  // nothing a peer names can land anywhere else.
  std::optional<CreatedFile> Create(const std::string& path) {
    const std::string_view name = std::string_view(path).substr(settings_.downloadDir.size());
    if (!IsPlainFileName(name)) return CannotCreate(path, "Invalid file name");
    CreatedFile created{files_.TryClaim(path), UniqueFd()};
    if (!created.claim) return CannotCreate(path, "The file is being received on another connection");
    const UniqueFd directory(::open(settings_.downloadDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.Valid()) return CannotCreate(path, ErrnoText(errno));
    // Non-blocking, so that a FIFO planted here fails at once instead of waiting for a
    // reader; anything but a regular file is refused before a byte is written.
    created.file.Reset(::openat(directory.Get(), std::string(name).c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
    if (!created.file.Valid()) return CannotCreate(path, ErrnoText(errno));
    struct stat status {};
    if (::fstat(created.file.Get(), &status) != 0) return CannotCreate(path, ErrnoText(errno));
    if (!S_ISREG(status.st_mode)) return CannotCreate(path, "Not a regular file");
    const int flags = ::fcntl(created.file.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(created.file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
      return CannotCreate(path, ErrnoText(errno));
    return created;
  }

  std::nullopt_t CannotCreate(const std::string& path, const std::string& reason) {
    Display("#Cannot create file \"" + path + "\". " + reason);
    return std::nullopt;
  }

  // Receives the content into `file`; false when the session ended before it was complete.
  bool Store(UniqueFd file, const std::string& path, std::int64_t size) {
    FileWriter writer(std::move(file), path);
    sink_.Progress(0, 0);
    try {
      if (!ReceiveContent(writer, size)) return false;
      writer.Close();
      return true;
    } catch (const SystemError& error) {
      Display(std::string("#") + error.what());
      return false;
    }
  }

  // false when the connection was aborted. Every read is at most BlockSize bytes into the
  // one block this session owns.
  bool ReceiveContent(FileWriter& writer, std::int64_t size) {
    std::int64_t position = 0;
    while (position != size) {
      if (!connection_.WaitForInput(settings_.dataWaitTimeout)) {
        AbortConnection(&writer);
        return false;
      }
      const auto wanted = std::min<std::int64_t>(std::int64_t(wire::BlockSize), size - position);
      const ssize_t got = connection_.ReadBytes(block_.data(), std::size_t(wanted));
      if (got <= 0) continue;
      writer.Write(block_.data(), std::size_t(got));
      position += got;
      sink_.Progress(position, size);
    }
    return true;
  }

  // Closes this session's file only, after the connection; what it received stays on disk.
  void AbortConnection(FileWriter* writer) {
    Display(AbortLine);
    connection_.Close();
    if (writer != nullptr) writer->Close();
  }

  TcpConnection& connection_;
  SessionSink& sink_;
  FileRegistry& files_;
  const SessionSettings& settings_;
  const std::string peer_;
  std::vector<char> block_;
};

}  // namespace

void RunSession(TcpConnection& connection, SessionSink& sink, FileRegistry& files,
                const SessionSettings& settings) {
  Session(connection, sink, files, settings).Run();
}
