#include "server/core/session.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "common/core/gauge.h"
#include "common/core/log_line.h"
#include "common/core/status.h"
#include "common/core/tcp_connection.h"
#include "common/core/text.h"
#include "common/core/wire.h"
#include "server/core/file_writer.h"
#include "server/core/received_file.h"
#include "server/core/received_text.h"
#include "server/core/server_log_texts.h"
#include "server/core/stall_watch.h"

namespace {

// Each step of a session hands the next one what it needs, or End: the session ends there,
// once the step has logged why. A step that has nothing to hand on goes on with GoOn.
template <class Value = std::monostate>
using Step = std::optional<Value>;
constexpr std::nullopt_t End = std::nullopt;
constexpr Step<> GoOn{std::in_place};

// How the content of a file ended: all of it came, or the connection was aborted after
// `received` bytes.
enum class Ending { Complete, Aborted };
struct Content {
  Ending ending;
  std::int64_t received;
};

class Session {
public:
  Session(TcpConnection& connection, SessionReports& sink, FileRegistry& files,
          const SessionSettings& settings)
      : connection_(connection),
        sink_(sink),
        files_(files),
        settings_(settings),
        peer_(Quoted(connection.RemoteHost() + ":" + connection.RemotePort())) {}

  void Run() {
    while (ReceiveMessage()) {
    }
  }

private:
  void Display(std::string_view text) { sink_.Display(text); }

  Step<> ReceiveMessage() {
    const Step<std::string> marker = ReadText();
    if (!marker) return End;
    if (marker->empty() || !connection_.Connected()) return Disconnected();
    Display(BlockOpen);
    Display(server_log::AcceptedMarker + Quoted(*marker));
    if (*marker == wire::LineMarker) return ReceiveLine();
    if (*marker == wire::FileMarker) return ReceiveFile();
    AbortConnection();
    return Disconnected();
  }

  Step<> Disconnected() {
    Display(peer_ + server_log::DisconnectedEnding);
    return End;
  }

  // The next line, or End after logging that it is too long. A line that long is not a
  // peer of ours speaking the protocol, so the session ends on that one "#" line, the same
  // way it ends on any other failure, without a disconnect line after it.
  Step<TextLine> ReadLine() {
    TextLine line = connection_.ReadTextLine(settings_.maxLineLength);
    if (line.status != LineStatus::TooLong) return line;
    Display(server_log::LineTooLong + std::to_string(settings_.maxLineLength) +
            server_log::LineTooLongEnding);
    return End;
  }

  // A marker or text line: what arrived of it counts, also when the peer left before its end.
  Step<std::string> ReadText() {
    Step<TextLine> line = ReadLine();
    if (!line) return End;
    return std::move(line->text);
  }

  // A name or size line. One that the peer's leaving cut short is neither: the session ends
  // on a line that says so, where a conversion error would blame a number never sent whole.
  Step<std::string> ReadHeaderLine() {
    Step<TextLine> line = ReadLine();
    if (!line) return End;
    if (line->status == LineStatus::Whole) return std::move(line->text);
    Display(server_log::HeaderCutShort);
    return End;
  }

  // The text may have any length: it is read through, and only what the log shows is kept.
  Step<> ReceiveLine() {
    ReceivedText text;
    const LineStatus status = connection_.ReadTextLineInPieces([&text](std::string_view piece) {
      text.Add(piece);
      return true;
    });
    if (text.Blank()) {
      Display(server_log::DeadLine);
      Display(BlockClose);
      return End;
    }
    const std::uint64_t consumed =
        text.Length() + (status == LineStatus::Whole ? wire::LineEnd.size() : 0);
    ShowReceived(text);
    Display(server_log::ReceivedBytes + std::to_string(consumed));
    Display(server_log::ReceivedLength + std::to_string(text.Length()));
    Display(BlockClose);
    return GoOn;
  }

  // The line as Quoted would make it of the whole text; of a text too long to keep, its start
  // and the count of the rest, closing quote included.
  void ShowReceived(const ReceivedText& text) {
    std::string line = server_log::ReceivedLine + Quoted(text.TextToLog());
    if (!text.Cut()) return Display(line);
    line.pop_back();
    sink_.DisplayCut(line, text.QuotedRest());
  }

  Step<> ReceiveFile() {
    const Step<std::string> name = ReadHeaderLine();
    if (!name) return End;
    const Step<std::string> sizeLine = ReadHeaderLine();
    if (!sizeLine) return End;
    const Step<std::int64_t> size = ParseSize(*sizeLine);
    if (!size) return End;
    Display(server_log::FileName + Quoted(*name));
    Display(server_log::FileSize + Quoted(std::to_string(*size)));
    Display(server_log::Receiving);
    const std::string stored(FinalComponent(*name, "\\/:"));
    Step<ReceivedFile> file = Create(stored, *size);
    if (!file) return End;
    sink_.BeginTransfer(stored, *size);
    if (!Store(std::move(*file), *size)) return End;
    Display(server_log::FileLine + Quoted(*name) + server_log::ReceivedEnding);
    Display(BlockClose);
    sink_.Completed({settings_.downloads->Paths().Shown(), stored});
    return GoOn;
  }

  // A size that cannot be received gets one "#" line, like a line that is not a number,
  // before anything about the file is logged.
  Step<std::int64_t> ParseSize(const std::string& line) {
    const StatusOr<std::int64_t> parsed = ParseInt64(line);
    if (!parsed.IsOk()) {
      Display(server_log::NoteOpening + parsed.GetStatus().Message());
      return End;
    }
    const std::int64_t size = parsed.Value();
    if (size >= 0) return size;
    Display(server_log::InvalidFileSize + std::to_string(size));
    return End;
  }

  // The file `stored` in the download directory, made ready for `size` bytes, or End after
  // logging why not.
  Step<ReceivedFile> Create(const std::string& stored, std::int64_t size) {
    const DownloadDirectory* downloads = settings_.downloads.get();
    if (!downloads) {
      Display(server_log::CannotCreateFile(stored, server_log::DownloadsNotOpen));
      return End;
    }
    StatusOr<ReceivedFile> created =
        ReceivedFile::Create(*downloads, stored, size, files_, settings_.diskSpace);
    if (created.IsOk()) return std::move(created.Value());
    Display(server_log::CannotCreateFile(downloads->Paths().File(stored),
                                         created.GetStatus().Message()));
    return End;
  }

  // Receives the content into `file`, closes it and gives it its name; End when the session
  // ended before. A file that could not be written is removed: it is not what the
  // peer sent, and on a full disk it would hold the space that every later file needs. What
  // a stall or a peer gone leaves is whole as far as it goes, and stays as the name's part.
  Step<> Store(ReceivedFile file, std::int64_t size) {
    FileWriter writer(file.TakeWriter(), file.Path(),
                      [&file](std::size_t bytes) { return file.MayWrite(bytes); });
    const StatusOr<Content> content = ReceiveContent(writer, size);
    if (!content.IsOk()) {
      Display(server_log::NoteOpening + content.GetStatus().Message() + TellRemoval(file.Remove()));
      return End;
    }
    if (content.Value().ending == Ending::Aborted) {
      KeepPart(file, content.Value().received, size);
      return End;
    }
    if (const Status named = file.Complete(); !named.IsOk()) {
      const Status kept = file.KeepPart();
      Display(server_log::CannotStoreFile(file.Path(), named.Message(), file.PartPath(),
                                          kept.Message()));
      return End;
    }
    return GoOn;
  }

  // The end of the line that reports a failed write: what became of the part.
  static std::string TellRemoval(const Status& removed) {
    if (removed.IsOk()) return server_log::PartialRemoved;
    return server_log::PartialNotRemoved + removed.Message();
  }

  // After an abort, one more line says what became of what arrived: a part under the name's
  // part name, so that the name itself never holds less than the whole file.
  void KeepPart(ReceivedFile& file, std::int64_t received, std::int64_t size) {
    if (received == 0) {
      (void)file.Remove();
      Display(server_log::NothingArrived(size));
    } else if (const Status kept = file.KeepPart(); kept.IsOk()) {
      Display(server_log::PartKept(file.PartPath(), received, size));
    } else {
      Display(server_log::PartNotKept(file.PartPath(), received, size, kept.Message()));
    }
  }

  // How the content ended, once the file is closed; or why it could not be written. The
  // content is read straight into the writer's buffer, as much as it has room for and the
  // file still lacks.
  [[nodiscard]] StatusOr<Content> ReceiveContent(FileWriter& writer, std::int64_t size) {
    StallWatch stall(settings_.stallLimit, StallWatch::Clock::now(), connection_.DataSegmentsIn());
    std::int64_t position = 0;
    while (position != size) {
      StatusOr<std::span<char>> room = writer.Room();
      if (!room.IsOk()) return room.GetStatus();
      const auto wanted =
          std::min<std::int64_t>(std::int64_t(room.Value().size()), size - position);
      const ContentRead read =
          connection_.ReadWithin(room.Value().data(), std::size_t(wanted),
                                 std::chrono::milliseconds(settings_.contentWait));
      if (read.arrival == Arrival::Bytes) {
        stall.ContentArrived();
        writer.Commit(read.bytes);
        position = ReportBlocks(position, read.bytes, size);
        continue;
      }
      if (read.arrival == Arrival::Nothing &&
          !stall.Stalled(StallWatch::Clock::now(), connection_.DataSegmentsIn()))
        continue;
      AbortConnection();
      return CloseWith(writer, {Ending::Aborted, position});
    }
    return CloseWith(writer, {Ending::Complete, position});
  }

  // Once per read, at its end; and within a read that brought many blocks, at each block
  // where the gauge changes, so that it still moves block by block. The blocks between tell
  // it nothing.
  std::int64_t ReportBlocks(std::int64_t position, std::size_t got, std::int64_t size) {
    const std::int64_t end = position + std::int64_t(got);
    const auto block = std::int64_t(wire::BlockSize);
    std::int64_t change = position == 0 ? 1 : NextGaugeChange(position, size);
    for (;;) {
      const std::int64_t blockEnd = (change + block - 1) / block * block;
      if (blockEnd >= end) break;
      sink_.Progress(blockEnd, size);
      change = NextGaugeChange(blockEnd, size);
    }
    sink_.Progress(end, size);
    return end;
  }

  // The ending, once the file is closed. Writing out the rest may fail, also after an abort,
  // and then Store removes the file.
  [[nodiscard]] static StatusOr<Content> CloseWith(FileWriter& writer, Content content) {
    if (Status closed = writer.Close(); !closed.IsOk()) return closed;
    return content;
  }

  // Closes the connection only: an aborted file is closed after it, and what was written of
  // it becomes its part (see KeepPart).
  void AbortConnection() {
    Display(AbortLine);
    connection_.Close();
  }

  TcpConnection& connection_;
  SessionReports& sink_;
  FileRegistry& files_;
  const SessionSettings& settings_;
  const std::string peer_;
};

}  // namespace

void LogAccepted(const TcpConnection& connection, SessionReports& sink) {
  sink.Display(server_log::AcceptFrom +
               Quoted(connection.RemoteHost() + ":" + connection.RemotePort()));
}

void ServeSession(TcpConnection& connection, SessionReports& sink, FileRegistry& files,
                  const SessionSettings& settings) {
  Session(connection, sink, files, settings).Run();
}

void RunSession(TcpConnection& connection, SessionReports& sink, FileRegistry& files,
                const SessionSettings& settings) {
  LogAccepted(connection, sink);
  ServeSession(connection, sink, files, settings);
}
