#pragma once
// One TCP connection, client side or accepted, with the blocking operations the programs
// use. None of them throws: failures show in their results only, and a peer that has gone
// never raises SIGPIPE. Connect can be stopped while it waits; a blocked read or send ends at
// once through Interrupt(). Every byte in or out passes through three private calls (one
// that receives, one that sends, one that sends from a file), the only ones to touch the
// socket's stream; after StartTls they go through TLS on the same socket, and every other
// operation works as before, unaware of which carries its bytes.
//
// Not thread-safe: one thread owns the object. The single exception is Interrupt(), which
// any thread may call, to make a blocked read or send return.
#include <openssl/types.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/mutex.h"
#include "common/core/poll_wait.h"
#include "common/core/status.h"
#include "common/core/unique_fd.h"
#include "common/core/wire.h"

class HostLookup;
class TlsChannel;
class TlsContext;
struct in_addr;

enum class LineStatus {
  Whole,    // ended by LineEnd, which was consumed
  Ended,    // the connection ended first; text holds what arrived of the line
  TooLong,  // more than the limit without LineEnd; text is empty, the bytes are consumed
};

// What a wait for content brought.
enum class Arrival {
  Bytes,    // some bytes, handed out
  Nothing,  // nothing within the time; the connection is as it was
  Ended,    // the peer closed or reset, urgent data came, the socket failed or has no socket
};

struct [[nodiscard]] ContentRead {
  Arrival arrival = Arrival::Ended;
  std::size_t bytes = 0;  // 1..count when Bytes, else 0
  bool operator==(const ContentRead&) const = default;
};

// What the peer of a connection that reads nothing has done, as the system tells it now.
enum class PeerState {
  Quiet,   // nothing arrived; the connection is as it was
  Sent,    // bytes or urgent data wait to be read
  Closed,  // the peer closed or reset, the socket failed, or it has no socket
};

struct TextLine {
  std::string text;
  LineStatus status = LineStatus::Ended;
  bool operator==(const TextLine&) const = default;
};

// How a Connect ended. Only Connected shows in the connection's state; the others are silent,
// and this is where a caller learns why.
enum class ConnectOutcome {
  Connected,
  BadPort,      // the port text is neither a service nor an integer; failure says why
  NoAddress,    // the host text gave no address
  Failed,       // the system refused or failed the connect; failure says why
  TimedOut,     // the lookup or the connect had not ended within the limit
  Cancelled,    // the stop function asked the attempt to end
  LookupsBusy,  // the host text needs a lookup, and HostLookup::MaxThreads still run
};

struct [[nodiscard]] ConnectResult {
  ConnectOutcome outcome = ConnectOutcome::Failed;
  // Why a Failed connect failed, the system's reason without a context; why the port text
  // names no port, as ResolvePort refuses it; ok otherwise.
  Status failure{};
  bool operator==(const ConnectResult&) const = default;
};

// How a send ended.
enum class SendOutcome {
  Sent,       // every byte is with the system (a file's: see SendFileBytes)
  Cancelled,  // Interrupt() ended it, or came before it
  Failed,     // the system failed it, or the socket has no socket; failure says why
};

struct [[nodiscard]] SendResult {
  SendOutcome outcome = SendOutcome::Failed;
  // Why a Failed send failed, the system's reason without a context; ok otherwise.
  Status failure{};
  std::size_t bytes = 0;  // bytes the system took
  bool operator==(const SendResult&) const = default;
};

class TcpConnection {
public:
  // Bytes taken from the socket at most per receive; a line longer than this still reads
  // whole, collected apart from the read-ahead.
  static constexpr std::size_t ReadAheadSize = 256 * 1024;
  // The largest piece of file content that goes as one record of TLS: its limit on a
  // record's data.
  static constexpr std::size_t TlsRecordSize = 16 * 1024;

  // Asked while Connect waits for the system, every WaitSlice at most: true ends the wait.
  using StopFunction = std::function<bool()>;
  static constexpr std::chrono::milliseconds WaitSlice = PollSlice;
  using Clock = std::chrono::steady_clock;

  // A client-side connection, without a socket and not Connected until Connect().
  TcpConnection();
  // An accepted connection: with its socket and Connected, RemoteHost the peer's dotted address,
  // RemotePort its port in decimal.
  TcpConnection(UniqueFd socket, std::string remoteHost, std::string remotePort);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  [[nodiscard]] bool HasSocket() const { return socket_.Valid(); }
  [[nodiscard]] bool Connected() const { return connected_; }
  [[nodiscard]] const std::string& RemoteHost() const { return remoteHost_; }
  [[nodiscard]] const std::string& RemotePort() const { return remotePort_; }
  void SetRemoteHost(std::string host) { remoteHost_ = std::move(host); }
  void SetRemotePort(std::string port) { remotePort_ = std::move(port); }

  // Makes the socket (HasSocket), resolves RemoteHost and RemotePort, connects; on success
  // Connected becomes true. The attempt is dropped, silently, when its lookup and connect have
  // not ended within limit (nullopt: it waits as long as the resolver and the system try), or
  // as soon as `stop` says so. A socket still open is closed first, as by Close. The result
  // says why an attempt did not connect, which Connected() cannot.
  [[nodiscard]] ConnectResult Connect(std::optional<std::chrono::milliseconds> limit = std::nullopt,
                                      const StopFunction& stop = {});
  // Shuts a connected socket down both ways and releases it; an encrypted one tells its peer
  // first that nothing more comes, if the socket has room for that.
  void Close();

  // Encrypts the connection from here on: the TLS handshake as the context's side, ended by
  // the deadline or as soon as `stop` says so. Why not (see TlsChannel::Handshake); the
  // connection is then of no more use and is to be closed. Only on a connected socket with
  // nothing read or sent yet.
  [[nodiscard]] Status StartTls(const TlsContext& context, Clock::time_point deadline,
                                const StopFunction& stop = {});
  [[nodiscard]] bool Encrypted() const { return tls_ != nullptr; }
  // The piece of content a sender hands over at a time: the format's block on a plain
  // connection, whose peers see each as a send of its own; one whole record on an encrypted
  // one, where a smaller piece would cost a record, a write and a send of its own.
  [[nodiscard]] std::size_t SendBlockSize() const { return tls_ ? TlsRecordSize : wire::BlockSize; }
  // The certificate the peer showed in the handshake; null while not Encrypted. The
  // connection's, alive until Close.
  [[nodiscard]] X509* PeerCertificate() const;

  // text + LineEnd as one buffer, sent as by SendBytes.
  [[nodiscard]] SendResult SendTextLine(std::string_view text);
  // Sends all count bytes, waiting for room as long as the peer takes them, before anything
  // else can be sent. Not Active, or a peer that has gone, is Failed; Interrupt() makes a
  // waiting send return at once, Cancelled.
  [[nodiscard]] SendResult SendBytes(const void* buffer, std::size_t count);
  // Sends count bytes of the file open at fd from offset on, straight from the file to the
  // socket without a copy through this process, as SendBytes does; fewer bytes (Sent) when
  // the file ends first. Failed at once, IsNotSupported, for a file the system cannot send
  // that way; a failure of the file and one of the socket share the result. A peer that has
  // gone raises SIGPIPE here, which the caller keeps away (BrokenPipeGuard).
  [[nodiscard]] SendResult SendFileBytes(int fd, std::int64_t offset, std::size_t count);

  // Waits without limit for a whole line and returns it without LineEnd. Bytes after the
  // line stay for the next operation. A line of more than maxLength bytes is TooLong: it
  // returns as soon as the limit is passed, holding no more than maxLength + ReadAheadSize.
  [[nodiscard]] TextLine ReadTextLine(std::size_t maxLength = SIZE_MAX);
  // Waits without limit for a whole line and hands its text to `take` piece by piece as it
  // arrives, without LineEnd, so that no more of it is held than the read-ahead; Whole, or
  // Ended when the connection ended first (after the pieces that came), or TooLong as soon
  // as `take` refuses a piece (the bytes of that piece are consumed).
  using PieceFunction = std::function<bool(std::string_view piece)>;
  [[nodiscard]] LineStatus ReadTextLineInPieces(const PieceFunction& take);
  // Up to count (> 0) bytes of content within `wait`: those of the read-ahead at once, and
  // otherwise, once a byte can be read, straight from the socket into buffer, so that large
  // reads pass through no buffer of ours and bytes after the content stay in the socket.
  // Nothing when the time ran out; Ended on a peer that closed or reset, urgent data, a
  // failed socket, or without a socket.
  ContentRead ReadWithin(void* buffer, std::size_t count, std::chrono::milliseconds wait);
  // Segments with data that the system has taken in on this connection, in order or not,
  // new or repeated, wrapping at 2^32; nothing where the system does not tell. A count that
  // grows while nothing can be read is TCP repairing a loss: the peer is still sending.
  [[nodiscard]] std::optional<std::uint32_t> DataSegmentsIn() const;

  // At once and consuming nothing the peer sent: whether it has closed, reset or sent
  // something. A close that follows bytes not yet read is Closed. On an encrypted connection
  // records that carry no data (a session ticket) are taken in and leave it Quiet.
  [[nodiscard]] PeerState PeerNow();
  // The socket's descriptor, for a watch on its readiness; -1 without a socket. It stays the
  // connection's, and is released by Close, Connect or the destructor.
  [[nodiscard]] int Descriptor() const { return socket_.Get(); }

  // Shuts the socket down both ways so that a blocked read or send in the owning thread
  // returns; sends from then on are Cancelled, until Connect makes a new socket. Safe from any
  // thread while the object is alive, also while the owner closes it; releases nothing.
  void Interrupt();

private:
  enum class Wait {
    Ready,     // a connect has ended
    NotReady,  // the deadline passed, or the wait itself failed
    Stopped,   // the stop function said so
  };
  // A deadline of nullopt is none.
  using Deadline = std::optional<Clock::time_point>;
  [[nodiscard]] ConnectResult Attempt(std::uint16_t port, Deadline deadline,
                                      const StopFunction& stop);
  [[nodiscard]] ConnectResult ConnectTo(const in_addr& host, std::uint16_t port, Deadline deadline,
                                        const StopFunction& stop);
  [[nodiscard]] Wait WaitForAnswer(HostLookup& lookup, Deadline deadline, const StopFunction& stop);
  [[nodiscard]] Wait WaitWritable(Deadline deadline, const StopFunction& stop);
  // What a send that the system failed as `failure` tells its caller.
  [[nodiscard]] SendResult Unsent(Status failure, std::size_t bytes) const;

  // The three calls on the socket's stream, each retrying what a signal cut short. The
  // receive gives a count, 0 at the peer's end, or -1 with errno (EAGAIN: nothing yet), and
  // waits for a byte unless told not to.
  enum class Waiting { Wait, DontWait };
  ssize_t Receive(void* buffer, std::size_t count, Waiting waiting = Waiting::Wait);
  // What it sent of the bytes: some, all through TLS; a peer that has gone fails it and
  // never raises SIGPIPE.
  [[nodiscard]] StatusOr<std::size_t> Send(const void* buffer, std::size_t count);
  // Moves the offset on by what it sent, 0 at the file's end; NotSupported for a file the
  // system cannot send straight from itself. A peer that has gone fails it, and raises
  // SIGPIPE on a plain socket (see BrokenPipeGuard).
  [[nodiscard]] StatusOr<std::size_t> SendFromFile(int fd, off_t& offset, std::size_t count);

  // Takes more bytes from the socket into the empty read-ahead buffer; what Receive returned.
  ssize_t Fill();
  [[nodiscard]] std::size_t Buffered() const { return readEnd_ - readBegin_; }
  // Copies up to count buffered bytes out and consumes them; how many.
  std::size_t HandOut(void* buffer, std::size_t count);
  void Consume(std::size_t count) { readBegin_ += count; }
  // Takes away, within a bound, what the peer sent and nobody read (see Close).
  void DiscardUnread();

  UniqueFd socket_;
  // The descriptor as Interrupt() sees it from another thread; -1 while there is none.
  // Guarded, so that the owner cannot release the number (and the system hand it to
  // another socket) between Interrupt() reading it and shutting it down.
  mutable Mutex interruptMutex_;
  int interruptFd_ GUARDED_BY(interruptMutex_) = -1;
  bool interrupted_ GUARDED_BY(interruptMutex_) = false;
  void SetInterruptFd(int fd);
  bool connected_ = false;
  std::string remoteHost_;
  std::string remotePort_;
  // Something was sent on the socket: its close must not throw it away (see Close).
  bool sent_ = false;
  // The encryption over the socket, after StartTls; and what file content passes through
  // on its way into TLS, which cannot take it from the file itself.
  std::unique_ptr<TlsChannel> tls_;
  std::vector<char> fileBuffer_;
  // Read-ahead: bytes received from the socket but not yet handed out.
  std::vector<char> readBuffer_;
  std::size_t readBegin_ = 0;
  std::size_t readEnd_ = 0;
};
