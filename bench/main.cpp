// transfer_bench: how fast a file goes from the Client window to the Server window, next to
// socat and to a floor of bare 4 KiB sends. Run it through scripts/bench.sh.
//
//   transfer_bench [--size 1G] [--rounds 5] [--senders 10] [--sender-size 100M] [--dir D] [--keep]
//   transfer_bench --flood [--kind short|long|marked] [--messages N] [--connections 10]
//                  [--length 1000000] [--dir D] [--keep]
// Exit code: 0 when every target is met, 3 when one is missed, 1 when the run failed.
//
// The internal roles, started by the benchmark itself:
//   transfer_bench --role floor-send --port P --file F [--name N] [--wait]
//   transfer_bench --role floor-recv --file F
//   transfer_bench --role flood-send --port P --messages N --tag C --kind K --length L
#include <signal.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "bench_support.h"
#include "benchmark.h"
#include "flood_roles.h"
#include "floor_roles.h"

namespace {

constexpr const char* Usage =
    "usage: transfer_bench [--size 1G] [--rounds 5] [--senders 10] [--sender-size 100M]\n"
    "                      [--dir DIR] [--keep]\n"
    "       transfer_bench --flood [--kind short|long|marked] [--messages N] [--connections 10]\n"
    "                      [--length 1000000] [--dir DIR] [--keep]\n";

// --name value pairs, and --keep and --wait alone.
std::map<std::string, std::string> ParseArguments(int argc, char** argv) {
  std::map<std::string, std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0) throw std::invalid_argument("unexpected argument " + name);
    if (name == "--keep" || name == "--wait" || name == "--flood") {
      arguments[name] = "yes";
      continue;
    }
    if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
    arguments[name] = argv[++i];
  }
  return arguments;
}

// A driver stopped by a signal takes its children with it: they share its process group.
void EndGroupOnSignals() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    std::signal(signal, [](int caught) {
      std::signal(caught, SIG_DFL);
      ::kill(0, caught);
    });
  }
}

int RunRole(const std::string& role, std::map<std::string, std::string>& arguments) {
  // A role outlives no driver, even one ended by SIGKILL.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (role == "floor-send")
    return RunFloorSender(std::uint16_t(std::stoul(arguments.at("--port"))), arguments.at("--file"),
                          arguments["--name"], arguments.count("--wait") > 0);
  if (role == "floor-recv") return RunFloorReceiver(arguments.at("--file"));
  if (role == "flood-send")
    return RunFloodSender(std::uint16_t(std::stoul(arguments.at("--port"))),
                          std::stoll(arguments.at("--messages")), arguments.at("--tag").at(0),
                          ParseFloodKind(arguments.at("--kind")),
                          std::stoul(arguments.at("--length")));
  throw std::invalid_argument("unknown role " + role);
}

// Short lines by the half million, long ones by the thousand (each 1 MB by default), and
// marked ones as ten peers of 2,000 lines each.
std::int64_t DefaultFloodMessages(FloodKind kind) {
  switch (kind) {
    case FloodKind::Short:
      return 500'000;
    case FloodKind::Long:
      return 2'000;
    case FloodKind::Marked:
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
    else if (name == "--keep") options.keep = true;
    else if (name == "--messages") options.floodMessages = std::stoll(value);
    else if (name == "--connections") options.floodConnections = std::stoi(value);
    else if (name == "--kind") options.floodKind = ParseFloodKind(value);
    else if (name == "--length") options.floodLength = std::stoul(value);
    else if (name == "--flood") continue;
    else throw std::invalid_argument("unknown option " + name);
  }
  if (options.rounds < 1 || options.senders < 1)
    throw std::invalid_argument("rounds and senders must be positive");
  if (options.floodMessages == 0) options.floodMessages = DefaultFloodMessages(options.floodKind);
  if (options.floodMessages < 1 || options.floodConnections < 1 || options.floodConnections > 26)
    throw std::invalid_argument("messages must be positive and connections 1 to 26");
  return options;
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
    Benchmark benchmark(options);
    if (arguments.count("--flood") > 0)
      return PrintFloodReport(benchmark.RunFlood(), MachineText()) ? 0 : 3;
    std::fprintf(stderr, "transfer_bench: %s, %d rounds\n", SizeText(options.size).c_str(),
                 options.rounds);
    const BenchResults results = benchmark.Run();
    return PrintReport(results, MachineText()) ? 0 : 3;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "transfer_bench: %s\n%s", error.what(), Usage);
    return 1;
  }
}
