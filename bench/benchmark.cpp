#include "benchmark.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bench_support.h"
#include "child_process.h"

namespace fs = std::filesystem;

namespace {

constexpr int StartTimeoutMs = 20'000;
// Half an hour: the Server without a bounded log queue took minutes for a flood.
constexpr int FloodTimeoutMs = 1'800'000;

// Generous: a transfer at 10 MB/s, and half a minute more.
int TransferTimeoutMs(std::int64_t bytes) { return int(bytes / 10'000 + 30'000); }

double Seconds(std::int64_t fromNs, std::int64_t toNs) { return double(toNs - fromNs) / 1e9; }

std::optional<fs::path> FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

fs::path MakeRunDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "transfer-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a directory from " + pattern);
  return pattern;
}

// Progress goes to standard error, the table to standard output.
void Step(const std::string& text) { std::fprintf(stderr, "  %s\n", text.c_str()); }

}  // namespace

Benchmark::Benchmark(BenchOptions options)
    : options_(std::move(options)),
      self_(OwnExecutable()),
      serverExe_(self_.parent_path() / "bench_server_window"),
      clientExe_(self_.parent_path() / "bench_client_window"),
      socat_(FindOnPath("socat")) {
  // Both window processes inherit it; each sets it as well.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  removeDir_ = options_.dir.empty() && !options_.keep;
  dir_ = options_.dir.empty() ? MakeRunDir() : options_.dir;
  fs::create_directories(dir_ / "src");
  fs::create_directories(dir_ / "recv");
  fs::create_directories(dir_ / "server");
  // Qt asks for a private runtime directory and complains once per window process without one.
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
  }
}

Benchmark::~Benchmark() {
  server_.reset();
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

  Step("ours, " + SizeText(options_.smallSize) + ", for the server's peak memory");
  (void)Ours(smallFile_);
  results.peakAfterSmallKiB = ServerPeakKiB();
  for (int round = 1; round <= options_.rounds; ++round) {
    Step("round " + std::to_string(round) + " of " + std::to_string(options_.rounds));
    results.ours.push_back(Ours(bigFile_));
    if (socat_) results.socat.push_back(Socat(bigFile_));
    results.floor.push_back(Floor(bigFile_));
  }
  results.peakAfterLargeKiB = ServerPeakKiB();

  Step("into the Server window: 1 sender, then " + std::to_string(options_.senders) + " at once");
  results.singleSeconds = IntoServer(1);
  results.aggregateSeconds = IntoServer(options_.senders);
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

OursRound Benchmark::Ours(const fs::path& source) {
  const std::int64_t size = std::int64_t(fs::file_size(source));
  ChildProcess client({clientExe_.string(), std::to_string(serverPort_), source.string()});
  const auto sent = client.ReadLine(TransferTimeoutMs(size));
  long long startNs = 0, clientGapUs = 0;
  if (!sent || std::sscanf(sent->c_str(), "sent %lld %lld", &startNs, &clientGapUs) != 2)
    throw std::runtime_error("the Client window did not send " + source.string());
  const Received received = WaitReceived(source.filename().string(), size);
  if (client.Wait() != 0) throw std::runtime_error("the Client window did not end cleanly");
  CheckAndRemove(dir_ / "server" / "downloads" / source.filename(), source);
  return {Seconds(startNs, received.ns), received.gapUs, clientGapUs};
}

double Benchmark::Socat(const fs::path& source) {
  const fs::path target = dir_ / "recv" / "socat.bin";
  const std::string port = std::to_string(FreePort());
  ChildProcess receiver({socat_->string(), "-u", "-b", "4096",
                         "TCP4-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr",
                         "CREATE:" + target.string()});
  if (!WaitUntilListening(std::uint16_t(std::stoul(port)), StartTimeoutMs))
    throw std::runtime_error("socat did not listen");
  const std::int64_t start = MonotonicNs();
  ChildProcess sender({socat_->string(), "-u", "-b", "4096", "OPEN:" + source.string() + ",rdonly",
                       "TCP4:127.0.0.1:" + port});
  const int received = receiver.Wait();
  const std::int64_t end = MonotonicNs();
  if (received != 0 || sender.Wait() != 0) throw std::runtime_error("socat failed");
  CheckAndRemove(target, source);
  return Seconds(start, end);
}

double Benchmark::Floor(const fs::path& source) {
  const fs::path target = dir_ / "recv" / "floor.bin";
  ChildProcess receiver({self_.string(), "--role", "floor-recv", "--file", target.string()});
  const auto line = receiver.ReadLine(StartTimeoutMs);
  if (!line || line->rfind("port ", 0) != 0)
    throw std::runtime_error("the floor receiver did not start");
  const std::int64_t start = MonotonicNs();
  ChildProcess sender({self_.string(), "--role", "floor-send", "--port", line->substr(5), "--file",
                       source.string()});
  const int received = receiver.Wait();
  const std::int64_t end = MonotonicNs();
  if (received != 0 || sender.Wait() != 0) throw std::runtime_error("the floor transfer failed");
  CheckAndRemove(target, source);
  return Seconds(start, end);
}

// Every sender connects first and all start sending at one instant: the figure is the
// transfer's, not the connects'. (Ten connects in one instant can overflow the listen queue
// of 5, and a connect whose SYN was dropped waits a second before it tries again.)
double Benchmark::IntoServer(int senders) {
  std::vector<std::unique_ptr<ChildProcess>> processes;
  for (int i = 0; i < senders; ++i) {
    processes.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        self_.string(), "--role", "floor-send", "--port", std::to_string(serverPort_), "--file",
        SenderFile(i).string(), "--name", SenderFile(i).filename().string(), "--wait"}));
  }
  for (auto& process : processes) {
    if (process->ReadLine(StartTimeoutMs) != "connected")
      throw std::runtime_error("a floor sender did not connect");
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
