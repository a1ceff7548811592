#include "bench/benchmark.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "bench/bench_support.h"
#include "bench/child_process.h"
#include "common/core/wire.h"

namespace fs = std::filesystem;

namespace {

constexpr int StartTimeoutMs = 20'000;
// Half an hour: the Server without a bounded log queue took minutes for a flood.
constexpr int FloodTimeoutMs = 1'800'000;

// Generous: a transfer at 10 MB/s, and half a minute more.
int TransferTimeoutMs(std::int64_t bytes) { return int(bytes / 10'000 + 30'000); }

double Seconds(std::int64_t fromNs, std::int64_t toNs) { return double(toNs - fromNs) / 1e9; }

fs::path MakeRunDir(const fs::path& parent) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path below = !parent.empty() ? parent : fs::path(tmp && *tmp ? tmp : "/tmp");
  std::string pattern = (below / "transfer-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a directory from " + pattern);
  return pattern;
}

// The large sends of a bare sender: as large as its pieces of the file.
constexpr std::size_t LargeSend = 1 << 20;
// Rounds that measure the windows' event-loop gaps, after the timed ones.
constexpr int GapRounds = 3;
// Rounds of 1 sender and of many at once; short ones, whose times swing more than the
// large file's.
constexpr int SendersRounds = 5;

// The steps of one round, in reverse order every other round: whatever favours the first or
// the second of two transfers set against each other, or drifts over the run, then falls on
// both sides alike.
void RunInOrder(int round, std::vector<std::function<void()>> steps) {
  if (round % 2 == 0) std::reverse(steps.begin(), steps.end());
  for (const auto& step : steps) step();
}

// A bare sender (--role floor-send) of a file message, connected and waiting for its go.
std::unique_ptr<ChildProcess> StartBareSender(const fs::path& self, std::uint16_t port,
                                              const fs::path& source, const std::string& name,
                                              std::size_t block) {
  auto sender = std::make_unique<ChildProcess>(std::vector<std::string>{
      self.string(), "--role", "floor-send", "--port", std::to_string(port), "--file",
      source.string(), "--name", name, "--block", std::to_string(block), "--wait"});
  if (sender->ReadLine(StartTimeoutMs) != "connected")
    throw std::runtime_error("a bare sender did not connect");
  return sender;
}

// The CPU nanoseconds a bare sender reports once it has sent `size` bytes; it must end well.
std::int64_t SenderDone(ChildProcess& sender, std::int64_t size) {
  const auto line = sender.ReadLine(TransferTimeoutMs(size));
  long long cpuNs = 0;
  if (!line || std::sscanf(line->c_str(), "done %lld", &cpuNs) != 1 || sender.Wait() != 0)
    throw std::runtime_error("a bare sender failed");
  return cpuNs;
}

// A bare receiver (--role floor-recv) of one file message into `target`.
class BareReceiver {
public:
  struct Done {
    std::int64_t ns = 0;     // monotonic, once the file was closed
    std::int64_t cpuNs = 0;  // of the whole process
  };

  BareReceiver(const fs::path& self, const fs::path& target)
      : process_({self.string(), "--role", "floor-recv", "--file", target.string(), "--message"}) {
    const auto line = process_.ReadLine(StartTimeoutMs);
    if (!line || line->rfind("port ", 0) != 0)
      throw std::runtime_error("the bare receiver did not start");
    port_ = std::uint16_t(std::stoul(line->substr(5)));
  }

  [[nodiscard]] std::uint16_t Port() const { return port_; }

  Done WaitDone(int timeoutMs) {
    const auto line = process_.ReadLine(timeoutMs);
    long long ns = 0, cpuNs = 0;
    if (!line || std::sscanf(line->c_str(), "done %lld %lld", &ns, &cpuNs) != 2 ||
        process_.Wait() != 0)
      throw std::runtime_error("the bare receiver failed");
    return {ns, cpuNs};
  }

private:
  ChildProcess process_;
  std::uint16_t port_ = 0;
};

// Progress goes to standard error, the table to standard output.
void Step(const std::string& text) { std::fprintf(stderr, "  %s\n", text.c_str()); }

}  // namespace

Benchmark::Benchmark(BenchOptions options)
    : options_(std::move(options)),
      self_(OwnExecutable()),
      serverExe_(self_.parent_path() / "bench_server_window"),
      clientExe_(self_.parent_path() / "bench_client_window") {
  // Both window processes inherit it; each sets it as well.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  removeDir_ = options_.dir.empty() && !options_.keep;
  dir_ = options_.dir.empty() ? MakeRunDir(options_.parent) : options_.dir;
  fs::create_directories(dir_ / "src");
  fs::create_directories(dir_ / "recv");
  fs::create_directories(dir_ / "server");
  // The windows make and keep their keys and settings in a folder of the run's own, never in
  // the user's.
  fs::create_directories(dir_ / "settings");
  ::setenv("XDG_CONFIG_HOME", (dir_ / "settings").c_str(), 1);
  // Qt asks for a private runtime directory and complains once per window process without one.
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
    ownRuntimeDir_ = true;
  }
}

Benchmark::~Benchmark() {
  server_.reset();
  // A later run must not be pointed at a directory that goes with this one.
  if (ownRuntimeDir_) ::unsetenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  if (removeDir_) fs::remove_all(dir_, ignored);
}

BenchResults Benchmark::Run() {
  BenchResults results;
  results.size = options_.size;
  results.smallSize = options_.smallSize;
  results.senders = options_.senders;
  results.senderSize = options_.senderSize;
  PrepareFiles();
  StartServer();

  results.where = FileSystemText(dir_);

  Step(SizeText(options_.smallSize) + " into the Server window, for its peak memory");
  (void)IntoServer(smallFile_, wire::BlockSize);
  results.peakAfterSmallKiB = ServerPeakKiB();
  for (int round = 1; round <= options_.rounds; ++round) {
    Step("round " + std::to_string(round) + " of " + std::to_string(options_.rounds));
    // The two of each ratio run one right after the other, the bare 4 KiB round between the
    // two windows it is set against.
    RunInOrder(round, {[&] { results.server4k.push_back(IntoServer(bigFile_, wire::BlockSize)); },
                       [&] { results.bare4k.push_back(IntoBare(bigFile_, wire::BlockSize)); },
                       [&] { results.client.push_back(FromClient(bigFile_)); },
                       [&] { results.server1m.push_back(IntoServer(bigFile_, LargeSend)); },
                       [&] { results.bare1m.push_back(IntoBare(bigFile_, LargeSend)); }});
  }
  results.peakAfterLargeKiB = ServerPeakKiB();
  for (int round = 1; round <= GapRounds; ++round) {
    Step("event-loop gaps, round " + std::to_string(round) + " of " + std::to_string(GapRounds));
    for (const std::size_t block : {wire::BlockSize, LargeSend}) {
      const WindowRound into = IntoServer(bigFile_, block, Gaps::Measured);
      results.serverGapsMs.push_back(double(into.gapUs) / 1000);
    }
    results.clientGapsMs.push_back(double(FromClient(bigFile_, Gaps::Measured).gapUs) / 1000);
  }

  ManySendersRounds(results);
  StopServer();
  return results;
}

FloodResults Benchmark::RunFlood() {
  FloodResults results;
  results.kind = FloodKindName(options_.floodKind);
  results.length = options_.floodKind == FloodKind::Long ? options_.floodLength : 0;
  const std::string what =
      std::to_string(options_.floodMessages) + " " + results.kind + " line messages";
  for (const int connections : {1, options_.floodConnections}) {
    Step("flood: " + what + " on " + std::to_string(connections) + " connection(s)");
    results.runs.push_back(Flood(connections));
    if (options_.floodKind != FloodKind::Long) continue;
    Step("flood: closing the window while " + std::to_string(connections) + " connection(s) send");
    results.runs.back().closeSeconds = CloseDuringFlood(connections);
  }
  return results;
}

// Every sender connects first and all start at one instant, when the caller closes their
// input.
std::vector<std::unique_ptr<ChildProcess>> Benchmark::StartFloodSenders(int connections,
                                                                        std::int64_t each) {
  std::vector<std::unique_ptr<ChildProcess>> senders;
  for (int i = 0; i < connections; ++i) {
    senders.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        self_.string(), "--role", "flood-send", "--port", std::to_string(serverPort_), "--messages",
        std::to_string(each), "--tag", std::string(1, char('a' + i)), "--kind",
        FloodKindName(options_.floodKind), "--length", std::to_string(options_.floodLength)}));
  }
  for (auto& sender : senders)
    if (sender->ReadLine(StartTimeoutMs) != "connected")
      throw std::runtime_error("a flood sender did not connect");
  return senders;
}

// A fresh window for each run, so that its peak memory is the flood's alone.
FloodRun Benchmark::Flood(int connections) {
  StartServer({"--flood"});
  const std::int64_t peakBefore = ServerPeakKiB();
  const std::int64_t each = options_.floodMessages / connections;
  auto senders = StartFloodSenders(connections, each);
  const std::int64_t start = MonotonicNs();
  for (auto& sender : senders) sender->CloseInput();
  std::string gone;
  for (int i = 0; i < connections; ++i) {
    const auto line = server_->ReadLine(FloodTimeoutMs);
    if (!line || line->rfind("gone ", 0) != 0)
      throw std::runtime_error("the Server window reported no end of a flood");
    gone = *line;
  }
  for (auto& sender : senders)
    if (sender->Wait() != 0) throw std::runtime_error("a flood sender failed");
  FloodRun run = FloodReport(gone, connections, start);
  run.messages = each * connections;
  run.peakBeforeKiB = peakBefore;
  run.peakAfterKiB = ServerPeakKiB();
  StopServer();
  return run;
}

// Seconds from telling a fresh window to close, while its peers still send as fast as they
// can, until its process has ended. The senders fail once the window is gone; they are
// ended with the run.
double Benchmark::CloseDuringFlood(int connections) {
  constexpr int FloodingMs = 2000;
  StartServer({"--flood"});
  auto senders = StartFloodSenders(connections, std::int64_t(1) << 40);
  for (auto& sender : senders) sender->CloseInput();
  ::usleep(FloodingMs * 1000);
  const std::int64_t start = MonotonicNs();
  server_->CloseInput();
  const int code = server_->Wait();
  const std::int64_t end = MonotonicNs();
  server_.reset();
  if (code != 0) throw std::runtime_error("the Server window did not end cleanly");
  return Seconds(start, end);
}

// From the last "gone" line: gone <ns> <gap us> <misordered> <tag>:<count> ...
FloodRun Benchmark::FloodReport(const std::string& gone, int connections,
                                std::int64_t startNs) const {
  std::istringstream fields(gone.substr(5));
  long long ns = 0;
  FloodRun run;
  run.connections = connections;
  fields >> ns >> run.gapUs >> run.misordered;
  run.seconds = Seconds(startNs, ns);
  for (std::string sender; fields >> sender;) run.counts.push_back(std::stoll(sender.substr(2)));
  if (!fields.eof() || ns == 0)
    throw std::runtime_error("the Server window's flood report is garbled: " + gone);
  return run;
}

void Benchmark::PrepareFiles() {
  Step("making the files in " + dir_.string());
  bigFile_ = dir_ / "src" / "transfer.bin";
  smallFile_ = dir_ / "src" / "small.bin";
  MakeFile(bigFile_, options_.size, 1);
  MakeFile(smallFile_, options_.smallSize, 2);
  for (int i = 0; i < options_.senders; ++i) MakeFile(SenderFile(i), options_.senderSize, 100 + i);
}

fs::path Benchmark::SenderFile(int index) const {
  return dir_ / "src" / ("sender-" + std::to_string(index) + ".bin");
}

void Benchmark::StartServer(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{serverExe_.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  server_ = std::make_unique<ChildProcess>(argv, dir_ / "server");
  const auto line = server_->ReadLine(StartTimeoutMs);
  if (!line || line->rfind("ready ", 0) != 0)
    throw std::runtime_error("the Server window did not start");
  serverPort_ = std::uint16_t(std::stoul(line->substr(6)));
}

void Benchmark::StopServer() {
  server_->CloseInput();
  if (server_->Wait() != 0) throw std::runtime_error("the Server window did not end cleanly");
  server_.reset();
}

// Each sender connects and waits; the time runs from its go. The CPU time is the window
// process's, read from outside across the same span.
WindowRound Benchmark::IntoServer(const fs::path& source, std::size_t block, Gaps gaps) {
  const std::int64_t size = std::int64_t(fs::file_size(source));
  const std::string name =
      std::string(gaps == Gaps::Measured ? GapsMeasuredPrefix : "") + source.filename().string();
  const auto sender = StartBareSender(self_, serverPort_, source, name, block);
  const std::int64_t cpuBefore = ProcessCpuNs(server_->Pid());
  const std::int64_t start = MonotonicNs();
  sender->CloseInput();
  const Received received = WaitReceived(name, size);
  const std::int64_t cpuAfter = ProcessCpuNs(server_->Pid());
  (void)SenderDone(*sender, size);
  CheckAndRemove(dir_ / "server" / "downloads" / name, source);
  return {Seconds(start, received.ns), Seconds(cpuBefore, cpuAfter), received.gapUs};
}

BareRound Benchmark::IntoBare(const fs::path& source, std::size_t block) {
  const std::int64_t size = std::int64_t(fs::file_size(source));
  const fs::path target = dir_ / "recv" / "bare.bin";
  BareReceiver receiver(self_, target);
  const auto sender = StartBareSender(self_, receiver.Port(), source, "bare.bin", block);
  const std::int64_t start = MonotonicNs();
  sender->CloseInput();
  const std::int64_t senderCpu = SenderDone(*sender, size);
  const BareReceiver::Done done = receiver.WaitDone(TransferTimeoutMs(size));
  CheckAndRemove(target, source);
  return {Seconds(start, done.ns), double(done.cpuNs) / 1e9, double(senderCpu) / 1e9};
}

// From the click in the Client window, which connected and settled before it.
WindowRound Benchmark::FromClient(const fs::path& source, Gaps gaps) {
  const std::int64_t size = std::int64_t(fs::file_size(source));
  const fs::path target = dir_ / "recv" / "client.bin";
  BareReceiver receiver(self_, target);
  std::vector<std::string> arguments{clientExe_.string(), std::to_string(receiver.Port()),
                                     source.string()};
  if (gaps == Gaps::Measured) arguments.emplace_back("--gaps");
  ChildProcess client(arguments);
  const auto sent = client.ReadLine(TransferTimeoutMs(size));
  long long startNs = 0, gapUs = 0, cpuNs = 0;
  if (!sent || std::sscanf(sent->c_str(), "sent %lld %lld %lld", &startNs, &gapUs, &cpuNs) != 3)
    throw std::runtime_error("the Client window did not send " + source.string());
  const BareReceiver::Done done = receiver.WaitDone(TransferTimeoutMs(size));
  if (client.Wait() != 0) throw std::runtime_error("the Client window did not end cleanly");
  CheckAndRemove(target, source);
  return {Seconds(startNs, done.ns), double(cpuNs) / 1e9, gapUs};
}

// The Server window's workers beyond the first start with the first transfers that need
// them, and both sides' first run of many at once touches memory that no transfer has used
// yet: one run of each goes untimed. Then 1 sender and many at once, into the window and
// into bare receivers, in an order reversed every other round.
void Benchmark::ManySendersRounds(BenchResults& results) {
  const int many = options_.senders;
  Step(std::to_string(many) + " senders at once, untimed");
  (void)ManyIntoServer(many);
  (void)ManyIntoBare(many);
  for (int round = 1; round <= SendersRounds; ++round) {
    Step("1 sender and " + std::to_string(many) + " at once, round " + std::to_string(round) +
         " of " + std::to_string(SendersRounds));
    RunInOrder(round, {[&] { results.singleSeconds.push_back(ManyIntoServer(1)); },
                       [&] { results.aggregateSeconds.push_back(ManyIntoServer(many)); },
                       [&] { results.bareSingleSeconds.push_back(ManyIntoBare(1)); },
                       [&] { results.bareAggregateSeconds.push_back(ManyIntoBare(many)); }});
  }
}

// Every sender connects first and all start sending at one instant: the figure is the
// transfer's, not the connects'. (Ten connects in one instant can overflow the listen queue
// of 5, and a connect whose SYN was dropped waits a second before it tries again.)
double Benchmark::ManyIntoServer(int senders) {
  std::vector<std::unique_ptr<ChildProcess>> processes;
  for (int i = 0; i < senders; ++i) {
    processes.push_back(StartBareSender(self_, serverPort_, SenderFile(i),
                                        SenderFile(i).filename().string(), wire::BlockSize));
  }
  const std::int64_t start = MonotonicNs();
  for (auto& process : processes) process->CloseInput();
  std::int64_t end = start;
  for (int i = 0; i < senders; ++i)
    end = std::max(end, WaitReceived({}, options_.senderSize * senders).ns);
  for (auto& process : processes)
    if (process->Wait() != 0) throw std::runtime_error("a floor sender failed");
  for (int i = 0; i < senders; ++i)
    CheckAndRemove(dir_ / "server" / "downloads" / SenderFile(i).filename(), SenderFile(i));
  return Seconds(start, end);
}

// The same senders each into a bare receiver of its own: what the machine gives that many
// transfers at once, with nothing of ours in the way.
double Benchmark::ManyIntoBare(int pairs) {
  std::vector<std::unique_ptr<BareReceiver>> receivers;
  std::vector<std::unique_ptr<ChildProcess>> senders;
  for (int i = 0; i < pairs; ++i) {
    receivers.push_back(
        std::make_unique<BareReceiver>(self_, dir_ / "recv" / SenderFile(i).filename()));
    senders.push_back(StartBareSender(self_, receivers.back()->Port(), SenderFile(i),
                                      SenderFile(i).filename().string(), wire::BlockSize));
  }
  const std::int64_t start = MonotonicNs();
  for (auto& sender : senders) sender->CloseInput();
  std::int64_t end = start;
  for (int i = 0; i < pairs; ++i) {
    (void)SenderDone(*senders[std::size_t(i)], options_.senderSize);
    const int timeoutMs = TransferTimeoutMs(options_.senderSize * pairs);
    end = std::max(end, receivers[std::size_t(i)]->WaitDone(timeoutMs).ns);
  }
  for (int i = 0; i < pairs; ++i)
    CheckAndRemove(dir_ / "recv" / SenderFile(i).filename(), SenderFile(i));
  return Seconds(start, end);
}

// The next "received" line of the Server window; with a name, it must be that file's.
Benchmark::Received Benchmark::WaitReceived(const std::string& name, std::int64_t size) {
  const auto line = server_->ReadLine(TransferTimeoutMs(size));
  long long ns = 0, gapUs = 0;
  int nameStart = 0;
  if (!line || std::sscanf(line->c_str(), "received %lld %lld %n", &ns, &gapUs, &nameStart) != 2 ||
      nameStart == 0)
    throw std::runtime_error("the Server window reported no received file" +
                             (line ? ": " + *line : ""));
  // The name as the client sent it, which may carry the client's directory.
  const std::string reported = line->substr(std::size_t(nameStart));
  if (!name.empty() && fs::path(reported).filename() != name)
    throw std::runtime_error("the Server window received " + reported + ", not " + name);
  return {ns, gapUs};
}

void Benchmark::CheckAndRemove(const fs::path& received, const fs::path& source) {
  auto known = sourceSums_.find(source);
  if (known == sourceSums_.end()) known = sourceSums_.emplace(source, Checksum(source)).first;
  const bool intact = fs::exists(received) && fs::file_size(received) == fs::file_size(source) &&
                      Checksum(received) == known->second;
  if (!intact) throw std::runtime_error(received.string() + " differs from " + source.string());
  fs::remove(received);
}

std::int64_t Benchmark::ServerPeakKiB() const {
  std::ifstream status("/proc/" + std::to_string(server_->Pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  throw std::runtime_error("no VmHWM for the Server window");
}
