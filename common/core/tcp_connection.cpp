#include "common/core/tcp_connection.h"

#include <fcntl.h>
// The kernel's own tcp_info: the C library's stops before the counts of data segments.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include "common/core/host_lookup.h"
#include "common/core/ipv4_address.h"
#include "common/core/poll_wait.h"
#include "common/core/tls_channel.h"
#include "common/core/wire.h"

namespace {

using std::chrono::milliseconds;

enum class Readable { Yes, TimedOut, Broken };

// Readable within the time, and no urgent data or error on the socket. A failed poll counts
// as broken: waiting again would fail the same way.
Readable PollReadable(int fd, milliseconds time) {
  pollfd waiting{fd, POLLIN | POLLPRI, 0};
  const int ready = PollFor(waiting, time);
  if (ready == 0) return Readable::TimedOut;
  if (ready != 1 || (waiting.revents & (POLLPRI | POLLERR | POLLNVAL)) != 0)
    return Readable::Broken;
  return Readable::Yes;
}

// The outcome of a connect that poll reported as ended.
ConnectResult EndedConnect(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) return {ConnectOutcome::Connected};
  return {ConnectOutcome::Failed, Status::FromErrno(error)};
}

// Drops a connect still under way, so that it cannot complete later behind our back.
void DropConnect(int fd) {
  // An address of no family (all zero) dissolves the association, as connect(2) says.
  const sockaddr noAddress{};
  (void)::connect(fd, &noAddress, sizeof noAddress);
}

// Reads block from here on, as on an accepted socket; sends say for themselves that they
// do not wait.
void MakeBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

TcpConnection::TcpConnection(UniqueFd socket, std::string remoteHost, std::string remotePort)
    : socket_(std::move(socket)),
      connected_(socket_.Valid()),
      remoteHost_(std::move(remoteHost)),
      remotePort_(std::move(remotePort)) {
  SetInterruptFd(socket_.Get());
}

TcpConnection::TcpConnection() = default;

TcpConnection::~TcpConnection() = default;

ConnectResult TcpConnection::Connect(std::optional<milliseconds> limit, const StopFunction& stop) {
  Close();
  const StatusOr<std::uint16_t> port = ResolvePort(remotePort_);
  if (!port.IsOk()) return {ConnectOutcome::BadPort, port.GetStatus()};
  socket_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!HasSocket()) return {ConnectOutcome::Failed, Status::FromErrno(errno)};
  SetInterruptFd(socket_.Get());
  const Deadline deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
  const ConnectResult result = Attempt(port.Value(), deadline, stop);
  MakeBlocking(socket_.Get());
  connected_ = result.outcome == ConnectOutcome::Connected;
  return result;
}

// The lookup and the connect share the one deadline.
ConnectResult TcpConnection::Attempt(std::uint16_t port, Deadline deadline,
                                     const StopFunction& stop) {
  HostLookup lookup(remoteHost_);
  if (lookup.Refused()) return {ConnectOutcome::LookupsBusy};
  if (!lookup.ThreadFailure().IsOk()) return {ConnectOutcome::Failed, lookup.ThreadFailure()};
  const Wait answered = WaitForAnswer(lookup, deadline, stop);
  if (answered == Wait::Stopped) return {ConnectOutcome::Cancelled};
  if (answered == Wait::NotReady) return {ConnectOutcome::TimedOut};
  const std::optional<in_addr> host = lookup.Address();
  if (!host) return {ConnectOutcome::NoAddress};
  return ConnectTo(*host, port, deadline, stop);
}

// The socket is non-blocking here, so that the wait can be stopped and end in time.
ConnectResult TcpConnection::ConnectTo(const in_addr& host, std::uint16_t port, Deadline deadline,
                                       const StopFunction& stop) {
  const Ipv4Address address(host, port);
  const int fd = socket_.Get();
  if (::connect(fd, address.Raw(), address.Size()) == 0) return {ConnectOutcome::Connected};
  // An interrupted connect goes on by itself, as one in progress does.
  if (errno != EINPROGRESS && errno != EINTR)
    return {ConnectOutcome::Failed, Status::FromErrno(errno)};
  const Wait waited = WaitWritable(deadline, stop);
  if (waited == Wait::Ready) return EndedConnect(fd);
  DropConnect(fd);
  if (waited == Wait::Stopped) return {ConnectOutcome::Cancelled};
  return {ConnectOutcome::TimedOut};
}

// Like WaitWritable, for the answer of the lookup instead of the socket.
TcpConnection::Wait TcpConnection::WaitForAnswer(HostLookup& lookup, Deadline deadline,
                                                 const StopFunction& stop) {
  for (;;) {
    if (lookup.WaitFor(PollTime(deadline, bool(stop)))) return Wait::Ready;
    if (stop && stop()) return Wait::Stopped;
    if (deadline && Clock::now() >= *deadline) return Wait::NotReady;
  }
}

TcpConnection::Wait TcpConnection::WaitWritable(Deadline deadline, const StopFunction& stop) {
  for (;;) {
    pollfd waiting{socket_.Get(), POLLOUT, 0};
    const int ready = PollFor(waiting, PollTime(deadline, bool(stop)));
    if (stop && stop()) return Wait::Stopped;
    if (ready != 0) return ready > 0 ? Wait::Ready : Wait::NotReady;
    if (deadline && Clock::now() >= *deadline) return Wait::NotReady;
  }
}

void TcpConnection::Close() {
  if (tls_) tls_->Close();
  if (connected_) {
    ::shutdown(socket_.Get(), SHUT_RDWR);
    connected_ = false;
  }
  if (HasSocket()) {
    if (std::exchange(sent_, false)) DiscardUnread();
    SetInterruptFd(-1);
    tls_.reset();
    socket_.Reset();
  }
  readBegin_ = readEnd_ = 0;
}

Status TcpConnection::StartTls(const TlsContext& context, Clock::time_point deadline,
                               const StopFunction& stop) {
  if (!connected_) return Status::FromErrno(ENOTCONN);
  StatusOr<std::unique_ptr<TlsChannel>> channel =
      TlsChannel::Handshake(context, socket_.Get(), deadline, stop);
  if (!channel.IsOk()) return channel.GetStatus();
  tls_ = std::move(channel.Value());
  return {};
}

X509* TcpConnection::PeerCertificate() const { return tls_ ? tls_->PeerCertificate() : nullptr; }

SendResult TcpConnection::SendTextLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + wire::LineEnd.size());
  line.append(text).append(wire::LineEnd);
  return SendBytes(line.data(), line.size());
}

// A blocking send takes everything unless a signal or a failure cuts it short.
SendResult TcpConnection::SendBytes(const void* buffer, std::size_t count) {
  if (!HasSocket()) return {SendOutcome::Failed, Status::FromErrno(ENOTCONN)};
  const char* next = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    sent_ = true;
    const StatusOr<std::size_t> sent = Send(next + done, count - done);
    if (!sent.IsOk()) return Unsent(sent.GetStatus(), done);
    done += sent.Value();
  }
  return {SendOutcome::Sent, {}, count};
}

SendResult TcpConnection::SendFileBytes(int fd, std::int64_t offset, std::size_t count) {
  if (!HasSocket()) return {SendOutcome::Failed, Status::FromErrno(ENOTCONN)};
  off_t at = static_cast<off_t>(offset);
  std::size_t done = 0;
  while (done < count) {
    sent_ = true;
    const StatusOr<std::size_t> sent = SendFromFile(fd, at, count - done);
    if (!sent.IsOk()) return Unsent(sent.GetStatus(), done);
    if (sent.Value() == 0) break;
    done += sent.Value();
  }
  return {SendOutcome::Sent, {}, done};
}

SendResult TcpConnection::Unsent(Status failure, std::size_t bytes) const {
  const MutexLock lock(interruptMutex_);
  if (interrupted_) return {SendOutcome::Cancelled, {}, bytes};
  return {SendOutcome::Failed, std::move(failure), bytes};
}

TextLine TcpConnection::ReadTextLine(std::size_t maxLength) {
  std::string line;
  const LineStatus status = ReadTextLineInPieces([&](std::string_view piece) {
    if (piece.size() > maxLength - line.size()) return false;
    line.append(piece);
    return true;
  });
  if (status == LineStatus::TooLong) return {{}, LineStatus::TooLong};
  return {std::move(line), status};
}

// A CR that ends what is buffered is held back: it is half a LineEnd if the next byte is LF.
LineStatus TcpConnection::ReadTextLineInPieces(const PieceFunction& take) {
  if (!HasSocket()) return LineStatus::Ended;
  bool heldCr = false;
  for (;;) {
    if (Buffered() == 0 && Fill() <= 0) {
      if (heldCr) (void)take("\r");
      return LineStatus::Ended;
    }
    const std::string_view span(readBuffer_.data() + readBegin_, Buffered());
    if (std::exchange(heldCr, false)) {
      if (span.front() == '\n') {
        Consume(1);
        return LineStatus::Whole;
      }
      if (!take("\r")) return LineStatus::TooLong;
    }
    if (const std::size_t end = span.find(wire::LineEnd); end != std::string_view::npos) {
      const bool taken = take(span.substr(0, end));
      Consume(end + wire::LineEnd.size());
      return taken ? LineStatus::Whole : LineStatus::TooLong;
    }
    heldCr = span.back() == '\r';
    const bool taken = take(span.substr(0, span.size() - (heldCr ? 1 : 0)));
    Consume(span.size());
    if (!taken) return LineStatus::TooLong;
  }
}

// Nothing is read ahead here: the receive never takes more than the caller wants.
ContentRead TcpConnection::ReadWithin(void* buffer, std::size_t count, milliseconds wait) {
  if (!HasSocket()) return {Arrival::Ended};
  if (Buffered() > 0) return {Arrival::Bytes, HandOut(buffer, count)};
  if (tls_) {
    const TlsChannel::ReadResult read = tls_->Read(buffer, count, Clock::now() + wait);
    if (read.end == TlsChannel::ReadEnd::Bytes) return {Arrival::Bytes, read.bytes};
    return {read.end == TlsChannel::ReadEnd::Nothing ? Arrival::Nothing : Arrival::Ended};
  }
  switch (PollReadable(socket_.Get(), wait)) {
    case Readable::TimedOut:
      return {Arrival::Nothing};
    case Readable::Broken:
      return {Arrival::Ended};
    case Readable::Yes:
      break;
  }
  const ssize_t got = Receive(buffer, count);
  if (got <= 0) return {Arrival::Ended};
  return {Arrival::Bytes, static_cast<std::size_t>(got)};
}

std::optional<std::uint32_t> TcpConnection::DataSegmentsIn() const {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (!HasSocket() || ::getsockopt(socket_.Get(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
    return std::nullopt;
  // An older kernel fills less of the structure than this one declares.
  if (length < offsetof(tcp_info, tcpi_data_segs_in) + sizeof info.tcpi_data_segs_in)
    return std::nullopt;
  return info.tcpi_data_segs_in;
}

// The end of the peer's stream shows as POLLRDHUP, a reset or failure as POLLERR or POLLHUP,
// all of them also while bytes wait; readable without any of them, the peer sent something.
PeerState TcpConnection::PeerNow() {
  if (!HasSocket()) return PeerState::Closed;
  if (Buffered() > 0) return PeerState::Sent;
  if (tls_) {
    switch (tls_->LookAtPeer()) {
      case TlsChannel::Peer::Quiet:
        return PeerState::Quiet;
      case TlsChannel::Peer::Sent:
        return PeerState::Sent;
      case TlsChannel::Peer::Closed:
        return PeerState::Closed;
    }
  }
  pollfd looking{socket_.Get(), POLLIN | POLLPRI | POLLRDHUP, 0};
  // A failed poll counts as broken, as in PollReadable.
  if (PollFor(looking, milliseconds(0)) < 0) return PeerState::Closed;
  if ((looking.revents & (POLLRDHUP | POLLERR | POLLHUP | POLLNVAL)) != 0) return PeerState::Closed;
  if ((looking.revents & (POLLIN | POLLPRI)) != 0) return PeerState::Sent;
  return PeerState::Quiet;
}

void TcpConnection::Interrupt() {
  const MutexLock lock(interruptMutex_);
  interrupted_ = true;
  if (interruptFd_ >= 0) ::shutdown(interruptFd_, SHUT_RDWR);
}

// A new socket starts uninterrupted; the interrupt of the one before stays with it.
void TcpConnection::SetInterruptFd(int fd) {
  const MutexLock lock(interruptMutex_);
  interruptFd_ = fd;
  if (fd >= 0) interrupted_ = false;
}

ssize_t TcpConnection::Receive(void* buffer, std::size_t count, Waiting waiting) {
  if (tls_) {
    const TlsChannel::ReadResult read = tls_->Read(
        buffer, count, waiting == Waiting::DontWait ? std::optional(Clock::now()) : std::nullopt);
    if (read.end == TlsChannel::ReadEnd::Bytes) return static_cast<ssize_t>(read.bytes);
    if (read.end == TlsChannel::ReadEnd::Ended) return 0;
    errno = EAGAIN;
    return -1;
  }
  const int flags = waiting == Waiting::DontWait ? MSG_DONTWAIT : 0;
  ssize_t got;
  while ((got = ::recv(socket_.Get(), buffer, count, flags)) < 0 && errno == EINTR) {
  }
  return got;
}

// MSG_NOSIGNAL: a peer that has gone fails the send instead of raising SIGPIPE.
StatusOr<std::size_t> TcpConnection::Send(const void* buffer, std::size_t count) {
  if (tls_) {
    if (Status written = tls_->Write(buffer, count); !written.IsOk()) return written;
    return count;
  }
  ssize_t sent;
  while ((sent = ::send(socket_.Get(), buffer, count, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (sent < 0) return Status::FromErrno(errno);
  return static_cast<std::size_t>(sent);
}

// sendfile fails with EINVAL or ENOSYS for a file it cannot take its bytes from. TLS cannot
// take them from the file at all: they go through a buffer of one record's size, so that each
// read makes one whole record.
StatusOr<std::size_t> TcpConnection::SendFromFile(int fd, off_t& offset, std::size_t count) {
  if (tls_) {
    if (fileBuffer_.empty()) fileBuffer_.resize(TlsRecordSize);
    ssize_t got;
    while ((got = ::pread(fd, fileBuffer_.data(), std::min(count, fileBuffer_.size()), offset)) <
               0 &&
           errno == EINTR) {
    }
    if (got < 0) return Status::FromErrno(errno);
    if (got == 0) return std::size_t(0);
    if (Status written = tls_->Write(fileBuffer_.data(), std::size_t(got)); !written.IsOk())
      return written;
    offset += got;
    return static_cast<std::size_t>(got);
  }
  ssize_t sent;
  while ((sent = ::sendfile(socket_.Get(), fd, &offset, count)) < 0 && errno == EINTR) {
  }
  if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) return Status::NotSupported(errno);
  if (sent < 0) return Status::FromErrno(errno);
  return static_cast<std::size_t>(sent);
}

ssize_t TcpConnection::Fill() {
  if (readBuffer_.empty()) readBuffer_.resize(ReadAheadSize);
  readBegin_ = readEnd_ = 0;
  const ssize_t got = Receive(readBuffer_.data(), readBuffer_.size());
  if (got > 0) readEnd_ = static_cast<std::size_t>(got);
  return got;
}

std::size_t TcpConnection::HandOut(void* buffer, std::size_t count) {
  const std::size_t handed = std::min(count, Buffered());
  std::memcpy(buffer, readBuffer_.data() + readBegin_, handed);
  Consume(handed);
  return handed;
}

// A socket closed with received bytes unread is reset, not ended, and the reset throws away
// what the peer has not yet read of ours: the end of a file, after a peer that spoke. What
// waits is taken away first, within a bound, so that the close ends the stream in order;
// only where something was sent, since a receiving side has nothing to lose by a reset.
void TcpConnection::DiscardUnread() {
  char scratch[16 * 1024];
  for (int i = 0; i < 64; ++i) {
    if (Receive(scratch, sizeof scratch, Waiting::DontWait) <= 0) return;
  }
}
