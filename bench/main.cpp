// transfer_bench: what the Server window costs to receive a file and the Client window to
// send one, each next to a bare loop that does the same over loopback, with the files on
// disk and on a tmpfs. Run it through scripts/bench.sh.
//
//   transfer_bench [--size 1G] [--rounds 15] [--senders 10] [--sender-size 100M]
//                  [--on both|disk|tmpfs] [--dir D] [--tmpfs D] [--keep] [--steady]
//   transfer_bench --flood [--kind short|long|marked|alternating] [--messages N]
//                  [--connections 10] [--length 1000000] [--dir D] [--keep]
// Exit code: 0 when every target is met, 3 when one is missed, 1 when the run failed, and
// 128 + the signal when one stopped it (after cleaning up).
//
// The internal roles, started by the benchmark itself:
//   transfer_bench --role floor-send --port P --file F [--name N] [--block B] [--wait]
//   transfer_bench --role floor-recv --file F [--message]
//   transfer_bench --role flood-send --port P --messages N --tag C --kind K --length L
#include <signal.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/benchmark.h"
#include "bench/child_process.h"
#include "bench/flood_roles.h"
#include "bench/floor_roles.h"
#include "bench/page_reporting_hold.h"
#include "bench/tmpfs_mount.h"

namespace {

constexpr const char* Usage =
    "usage: transfer_bench [--size 1G] [--rounds 15] [--senders 10] [--sender-size 100M]\n"
    "                      [--on both|disk|tmpfs] [--dir DIR] [--tmpfs DIR] [--keep] [--steady]\n"
    "       transfer_bench --flood [--kind short|long|marked|alternating] [--messages N]\n"
    "                      [--connections 10] [--length 1000000] [--dir DIR] [--keep]\n";

// --name value pairs, and --keep, --wait, --message, --flood and --steady alone.
std::map<std::string, std::string> ParseArguments(int argc, char** argv) {
  std::map<std::string, std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0) throw std::invalid_argument("unexpected argument " + name);
    if (name == "--keep" || name == "--wait" || name == "--flood" || name == "--message" ||
        name == "--steady") {
      arguments[name] = "yes";
      continue;
    }
    if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
    arguments[name] = argv[++i];
  }
  return arguments;
}

// A driver stopped by a signal takes its children with it (they share its process group)
// and then unwinds, since every wait for a child ends when the child does: the run's files,
// its tmpfs and the guest's memory setting are left as they were found. A second signal
// ends the driver at once, putting the memory setting back first.
void EndNow(int signal) {
  PageReportingHold::RestoreNow();
  std::signal(signal, SIG_DFL);
  ::raise(signal);
}

void StopRun(int signal) {
  if (StoppedBySignal() != 0) return EndNow(signal);
  StopStartingChildren(signal);
  ::kill(0, signal);
  // The signal is blocked in its handler, so the copy sent to this process waits: ignoring
  // the signal drops it.
  std::signal(signal, SIG_IGN);
  std::signal(signal, EndNow);
}

void EndGroupOnSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, StopRun);
}

int RunRole(const std::string& role, std::map<std::string, std::string>& arguments) {
  // A role outlives no driver, even one ended by SIGKILL.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (role == "floor-send")
    return RunFloorSender(std::uint16_t(std::stoul(arguments.at("--port"))), arguments.at("--file"),
                          arguments["--name"],
                          std::stoul(arguments.count("--block") ? arguments["--block"] : "4096"),
                          arguments.count("--wait") > 0);
  if (role == "floor-recv")
    return RunFloorReceiver(arguments.at("--file"), arguments.count("--message") > 0);
  if (role == "flood-send")
    return RunFloodSender(std::uint16_t(std::stoul(arguments.at("--port"))),
                          std::stoll(arguments.at("--messages")), arguments.at("--tag").at(0),
                          ParseFloodKind(arguments.at("--kind")),
                          std::stoul(arguments.at("--length")));
  throw std::invalid_argument("unknown role " + role);
}

// Short lines by the half million, long ones by the thousand (each 1 MB by default), and
// marked and alternating ones as ten peers of 2,000 lines each.
std::int64_t DefaultFloodMessages(FloodKind kind) {
  switch (kind) {
    case FloodKind::Short:
      return 500'000;
    case FloodKind::Long:
      return 2'000;
    case FloodKind::Marked:
    case FloodKind::Alternating:
      return 20'000;
  }
  return 0;
}

BenchOptions Options(const std::map<std::string, std::string>& arguments) {
  BenchOptions options;
  for (const auto& [name, value] : arguments) {
    if (name == "--size") options.size = ParseSize(value);
    else if (name == "--rounds") options.rounds = std::stoi(value);
    else if (name == "--senders") options.senders = std::stoi(value);
    else if (name == "--sender-size") options.senderSize = ParseSize(value);
    else if (name == "--dir") options.dir = value;
    else if (name == "--on" || name == "--tmpfs") continue;
    else if (name == "--keep") options.keep = true;
    else if (name == "--messages") options.floodMessages = std::stoll(value);
    else if (name == "--connections") options.floodConnections = std::stoi(value);
    else if (name == "--kind") options.floodKind = ParseFloodKind(value);
    else if (name == "--length") options.floodLength = std::stoul(value);
    else if (name == "--flood" || name == "--steady") continue;
    else throw std::invalid_argument("unknown option " + name);
  }
  if (options.rounds < 1 || options.senders < 1)
    throw std::invalid_argument("rounds and senders must be positive");
  if (options.floodMessages == 0) options.floodMessages = DefaultFloodMessages(options.floodKind);
  if (options.floodMessages < 1 || options.floodConnections < 1 || options.floodConnections > 26)
    throw std::invalid_argument("messages must be positive and connections 1 to 26");
  return options;
}

// Room for the source files and one received copy of each, and some to spare.
std::int64_t SpaceNeeded(const BenchOptions& o) {
  return 2 * (o.size + o.smallSize + o.senders * o.senderSize) + (256LL << 20);
}

// The transfer run on disk (--dir, or below $TMPDIR or /tmp), then on a tmpfs (--tmpfs, or
// one mounted for the run, or /dev/shm), or on one of them (--on).
std::vector<BenchResults> RunOnEach(const std::map<std::string, std::string>& arguments,
                                    const BenchOptions& options) {
  const auto on = arguments.find("--on");
  const std::string where = on == arguments.end() ? "both" : on->second;
  if (where != "both" && where != "disk" && where != "tmpfs")
    throw std::invalid_argument("--on takes both, disk or tmpfs");
  std::vector<BenchResults> runs;
  if (where != "tmpfs") runs.push_back(Benchmark(options).Run());
  if (where == "disk") return runs;
  BenchOptions onTmpfs = options;
  TmpfsPlace place;
  if (const auto dir = arguments.find("--tmpfs"); dir != arguments.end()) {
    onTmpfs.dir = dir->second;
  } else {
    place = TmpfsDirectory(SpaceNeeded(options));
    onTmpfs.dir = place.dir;
    onTmpfs.parent = place.parent;
  }
  runs.push_back(Benchmark(onTmpfs).Run());
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> arguments;
  try {
    arguments = ParseArguments(argc, argv);
    if (const auto role = arguments.find("--role"); role != arguments.end())
      return RunRole(role->second, arguments);
    const BenchOptions options = Options(arguments);
    EndGroupOnSignals();
    const PageReportingHold hold(arguments.count("--steady") > 0);
    const std::string memory = PageReportingHold::Text();
    const std::string heading = MachineText() + (memory.empty() ? "" : "\n" + memory);
    if (arguments.count("--flood") > 0)
      return PrintFloodReport(Benchmark(options).RunFlood(), heading) ? 0 : 3;
    std::fprintf(stderr, "transfer_bench: %s, %d rounds\n", SizeText(options.size).c_str(),
                 options.rounds);
    return PrintReport(RunOnEach(arguments, options), heading) ? 0 : 3;
  } catch (const std::exception& error) {
    if (const int signal = StoppedBySignal(); signal != 0) {
      std::fprintf(stderr, "transfer_bench: stopped by signal %d\n", signal);
      return 128 + signal;
    }
    std::fprintf(stderr, "transfer_bench: %s\n%s", error.what(), Usage);
    return 1;
  }
}
