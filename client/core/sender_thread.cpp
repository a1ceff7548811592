#include "client/core/sender_thread.h"

#include <cassert>
#include <utility>

#include "client/core/client_log_texts.h"
#include "common/core/text.h"
#include "common/core/thread_start.h"

class SenderThread::Relay final : public SendSink {
public:
  explicit Relay(SenderThread& thread) : thread_(thread) {}
  void Display(std::string_view text) override { thread_.reports_.Display(text); }
  void BeginTransfer(std::string_view name, std::int64_t size) override {
    thread_.reports_.BeginTransfer(name, size);
  }
  void Progress(std::int64_t position, std::int64_t size) override {
    thread_.reports_.Progress(position, size);
  }
  void ConnectionEnded() override { thread_.LogDisconnected(); }

private:
  SenderThread& thread_;
};

SenderThread::SenderThread(Reports& reports) : reports_(reports) {}

SenderThread::~SenderThread() {
  if (!thread_.joinable()) return;
  cancelledThrough_.store(lastNumber_, std::memory_order_release);
  connection_.Interrupt();
  {
    const MutexLock lock(jobsMutex_);
    quit_ = true;
  }
  jobsChanged_.NotifyAll();
  thread_.join();
}

StatusOr<std::uint64_t> SenderThread::Connect(std::string host, std::string port,
                                              std::chrono::milliseconds limit) {
  Job job;
  job.step = Step::Connect;
  job.host = std::move(host);
  job.port = std::move(port);
  job.limit = limit;
  return Post(std::move(job));
}

StatusOr<std::uint64_t> SenderThread::SendLine(std::string text) {
  Job job;
  job.step = Step::Line;
  job.text = std::move(text);
  return Post(std::move(job));
}

StatusOr<std::uint64_t> SenderThread::SendFiles(std::vector<FileToSend> files,
                                                std::string notConnected) {
  Job job;
  job.step = Step::Files;
  job.text = std::move(notConnected);
  job.files = std::move(files);
  return Post(std::move(job));
}

StatusOr<std::uint64_t> SenderThread::CheckPeer() {
  Job job;
  job.step = Step::PeerCheck;
  return Post(std::move(job));
}

// The line goes before the interrupt: it is what the user's press says, and the step it
// ends says so only after it.
StatusOr<std::uint64_t> SenderThread::Disconnect() {
  assert(std::this_thread::get_id() == owner_);
  cancelledThrough_.store(lastNumber_, std::memory_order_release);
  LogDisconnected();
  connection_.Interrupt();
  Job job;
  job.step = Step::Release;
  return Post(std::move(job));
}

StatusOr<std::uint64_t> SenderThread::Post(Job job) {
  assert(std::this_thread::get_id() == owner_);
  if (Status started = Start(); !started.IsOk()) return started;
  job.number = ++lastNumber_;
  const std::uint64_t number = job.number;
  {
    const MutexLock lock(jobsMutex_);
    jobs_.push_back(std::move(job));
  }
  jobsChanged_.NotifyOne();
  return number;
}

Status SenderThread::Start() {
  if (thread_.joinable()) return {};
  StatusOr<std::thread> started =
      StartThread([this] { Run(); }, "Cannot start the thread that sends");
  if (!started.IsOk()) return started.GetStatus();
  thread_ = std::move(started.Value());
  return {};
}

void SenderThread::Run() {
  while (std::optional<Job> job = NextJob()) reports_.StepEnded(Do(*job));
  connection_.Close();
}

std::optional<SenderThread::Job> SenderThread::NextJob() {
  const MutexLock lock(jobsMutex_);
  while (jobs_.empty() && !quit_) jobsChanged_.Wait(jobsMutex_);
  if (jobs_.empty()) return std::nullopt;
  Job job = std::move(jobs_.front());
  jobs_.pop_front();
  return job;
}

// A step that Disconnect ended before it began does nothing; a release always runs.
SenderThread::End SenderThread::Do(Job& job) {
  End end;
  end.number = job.number;
  end.step = job.step;
  if (!Cancelled(job.number) || job.step == Step::Release) {
    Relay relay(*this);
    MessageSender sender(connection_, relay);
    switch (job.step) {
      case Step::Connect:
        DoConnect(job, end);
        break;
      case Step::Line:
        sender.SendLine(job.text);
        break;
      case Step::Files:
        end.failure = sender.SendFiles(job.files, job.text);
        break;
      case Step::PeerCheck:
        DoPeerCheck();
        break;
      case Step::Release:
        EndConnection();
        break;
    }
  } else if (job.step == Step::Connect) {
    end.connect = ConnectResult{ConnectOutcome::Cancelled};
  }
  end.cancelled = Cancelled(job.number);
  end.connected = connection_.Connected();
  end.descriptor = connection_.Descriptor();
  return end;
}

// The connect line is logged before the connection counts as shown, so that a Disconnect
// that finds it shown logs its line after it.
void SenderThread::DoConnect(const Job& job, End& end) {
  EndConnection();
  connection_.SetRemoteHost(job.host);
  connection_.SetRemotePort(job.port);
  const std::uint64_t number = job.number;
  ConnectResult result =
      connection_.Connect(job.limit, [this, number] { return Cancelled(number); });
  if (result.outcome == ConnectOutcome::BadPort) end.failure = result.failure;
  if (result.outcome == ConnectOutcome::Connected && Cancelled(number)) {
    connection_.Close();
    result = {ConnectOutcome::Cancelled};
  }
  end.connect = result;
  if (result.outcome != ConnectOutcome::Connected) return;
  const std::string endpoint = job.host + ":" + job.port;
  reports_.Display(client_log::ConnectedTo + Quoted(endpoint));
  const MutexLock lock(shownMutex_);
  shown_ = endpoint;
}

void SenderThread::DoPeerCheck() {
  if (!connection_.Connected()) return;
  const PeerState peer = connection_.PeerNow();
  if (peer == PeerState::Quiet) return;
  reports_.Display(peer == PeerState::Closed ? client_log::ServerClosed : client_log::ServerSent);
  EndConnection();
}

void SenderThread::LogDisconnected() {
  std::optional<std::string> endpoint;
  {
    const MutexLock lock(shownMutex_);
    endpoint = std::exchange(shown_, std::nullopt);
  }
  if (endpoint) reports_.Display(client_log::DisconnectedFrom + Quoted(*endpoint));
}

void SenderThread::EndConnection() {
  connection_.Close();
  LogDisconnected();
}
