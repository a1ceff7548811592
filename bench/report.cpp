#include "bench/report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "bench/bench_support.h"

namespace {

// A window against its bare counterpart: wall time and CPU per GiB, round by round.
// Against the bare loop: the Server within a few percent of it; the Client, whose thread hands
// each block from the file to the socket with one sendfile, below the bare read+send sender.
struct RatioTargets {
  double wall;
  double cpu;
};
constexpr RatioTargets ServerTargets{1.05, 1.15};
constexpr RatioTargets ClientTargets{1.00, 0.95};
// Many senders at once are to give this many times what one gives, or, since on few cores
// or where the file system's writes contend the machine itself gives less, this share of
// what as many bare receivers get at once.
constexpr double SendersTarget = 5;
constexpr double SendersShareOfBare = 0.9;
constexpr double PeakGrowthTargetMiB = 8;
constexpr double ServerGapTargetMs = 20;
// The Client's window thread runs no send at all.
constexpr double ClientGapTargetMs = 5;
constexpr double FloodSecondsTarget = 10;
constexpr double FloodPeakGrowthTargetMiB = 256;
constexpr double FloodGapTargetMs = 100;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double MBps(std::int64_t bytes, double seconds) {
  return seconds > 0 ? double(bytes) / seconds / 1e6 : 0;
}

const char* Verdict(bool pass) { return pass ? "PASS" : "FAIL"; }

std::string RoundsText(const std::vector<double>& seconds) {
  std::string text;
  for (double value : seconds) {
    char one[32];
    std::snprintf(one, sizeof one, " %.3f", value);
    text += one;
  }
  return text;
}

class Verdicts {
public:
  void Add(bool pass) { all_ = all_ && pass; }
  [[nodiscard]] bool All() const { return all_; }

private:
  bool all_ = true;
};

// Wall seconds and CPU seconds of each round of one kind of transfer.
struct Rounds {
  std::vector<double> seconds;
  std::vector<double> cpuSeconds;
};

Rounds OfWindow(const std::vector<WindowRound>& rounds) {
  Rounds r;
  for (const auto& round : rounds) {
    r.seconds.push_back(round.seconds);
    r.cpuSeconds.push_back(round.cpuSeconds);
  }
  return r;
}

Rounds OfBare(const std::vector<BareRound>& rounds, bool receiver) {
  Rounds r;
  for (const auto& round : rounds) {
    r.seconds.push_back(round.seconds);
    r.cpuSeconds.push_back(receiver ? round.receiverCpuSeconds : round.senderCpuSeconds);
  }
  return r;
}

double PerGiB(double seconds, std::int64_t size) {
  return seconds * double(1LL << 30) / double(size);
}

void TransferRow(const char* name, const Rounds& rounds, std::int64_t size) {
  const double median = Median(rounds.seconds);
  std::printf("  %-30s %8.3f %8.1f %10.3f  %s\n", name, median, MBps(size, median),
              PerGiB(Median(rounds.cpuSeconds), size), RoundsText(rounds.seconds).c_str());
}

// The median of the rounds' own ratios: a window and its counterpart ran one shortly after
// the other, so a slow spell of the machine (another guest, the host taking memory back)
// falls on both sides of a ratio, where it would move one median alone.
std::vector<double> Ratios(const std::vector<double>& ours, const std::vector<double>& bare) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < std::min(ours.size(), bare.size()); ++i) {
    if (bare[i] > 0) ratios.push_back(ours[i] / bare[i]);
  }
  return ratios;
}

double PairedRatio(const std::vector<double>& ours, const std::vector<double>& bare) {
  return Median(Ratios(ours, bare));
}

// The middle half of the values, from the median of the lower half to that of the upper.
std::string MiddleHalfText(std::vector<double> values) {
  if (values.size() < 2) return "-";
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  const std::vector<double> lower(values.begin(), values.begin() + std::ptrdiff_t(half));
  const std::vector<double> upper(values.end() - std::ptrdiff_t(half), values.end());
  char text[32];
  std::snprintf(text, sizeof text, "%.2f-%.2f", Median(lower), Median(upper));
  return text;
}

void RatioRow(const char* name, const Rounds& ours, const Rounds& bare, RatioTargets targets,
              Verdicts& verdicts) {
  const double wall = PairedRatio(ours.seconds, bare.seconds);
  const double cpu = PairedRatio(ours.cpuSeconds, bare.cpuSeconds);
  verdicts.Add(wall <= targets.wall && cpu <= targets.cpu);
  std::printf("  %-30s %8.3f %-8s %10.3f %-5s  targets <= %.2f and <= %.2f\n", name, wall,
              Verdict(wall <= targets.wall), cpu, Verdict(cpu <= targets.cpu), targets.wall,
              targets.cpu);
  // How far the rounds spread: a machine busy with other work moves single rounds by more
  // than the targets allow, and a middle half astride a target says that the run cannot
  // tell, where more rounds or a quieter moment can.
  std::printf("  %-30s %13s %15s\n", "  middle half of the rounds",
              MiddleHalfText(Ratios(ours.seconds, bare.seconds)).c_str(),
              MiddleHalfText(Ratios(ours.cpuSeconds, bare.cpuSeconds)).c_str());
}

void TransferTable(const BenchResults& r, Verdicts& verdicts) {
  std::printf(
      "\nOne file of %s over loopback, %zu rounds alternated; medians, and for the ratios the\n"
      "median of each round's own (MB = 10^6 bytes; CPU = user and system seconds per GiB of\n"
      "the process named first on each line)\n",
      SizeText(r.size).c_str(), r.client.size());
  std::printf("  %-30s %8s %8s %10s  %s\n", "", "seconds", "MB/s", "CPU s/GiB", "each round (s)");
  std::printf("  Receiving, from a bare sender of one send per 4 KiB\n");
  TransferRow("Server window", OfWindow(r.server4k), r.size);
  TransferRow("bare receiver", OfBare(r.bare4k, true), r.size);
  RatioRow("Server / bare", OfWindow(r.server4k), OfBare(r.bare4k, true), ServerTargets, verdicts);
  std::printf("  Receiving, from a bare sender of one send per 1 MiB\n");
  TransferRow("Server window", OfWindow(r.server1m), r.size);
  TransferRow("bare receiver", OfBare(r.bare1m, true), r.size);
  RatioRow("Server / bare", OfWindow(r.server1m), OfBare(r.bare1m, true), ServerTargets, verdicts);
  std::printf("  Sending, one send per 4 KiB, into a bare receiver\n");
  TransferRow("Client window", OfWindow(r.client), r.size);
  TransferRow("bare sender", OfBare(r.bare4k, false), r.size);
  RatioRow("Client / bare", OfWindow(r.client), OfBare(r.bare4k, false), ClientTargets, verdicts);
}

void MemoryTable(const BenchResults& r, Verdicts& verdicts) {
  const double small = double(r.peakAfterSmallKiB) / 1024;
  const double large = double(r.peakAfterLargeKiB) / 1024;
  const bool pass = large - small <= PeakGrowthTargetMiB;
  verdicts.Add(pass);
  std::printf("\nServer window process, peak resident memory (VmHWM)\n");
  std::printf("  %-30s %10.1f MiB\n", ("after " + SizeText(r.smallSize)).c_str(), small);
  std::printf("  %-30s %10.1f MiB\n", ("after the " + SizeText(r.size) + " rounds").c_str(), large);
  std::printf("  %-30s %10.1f MiB %10s  %s\n", "difference", large - small, "target <= 8",
              Verdict(pass));
}

void GapRow(const char* name, std::vector<double> gapsMs, double targetMs, Verdicts& verdicts) {
  const double worst = gapsMs.empty() ? 0 : *std::max_element(gapsMs.begin(), gapsMs.end());
  const bool pass = worst <= targetMs;
  verdicts.Add(pass);
  const std::string target = "<= " + std::to_string(int(targetMs)) + " ms";
  std::printf("  %-30s %10.1f ms %9.1f ms %10s  %s\n", name, worst, Median(gapsMs), target.c_str(),
              Verdict(pass));
}

void GapTable(const BenchResults& r, Verdicts& verdicts) {
  std::printf(
      "\nLongest time a window's event loop did not run during a transfer of %s,\n"
      "in %zu rounds of their own (with both senders for the Server window)\n",
      SizeText(r.size).c_str(), r.clientGapsMs.size());
  std::printf("  %-30s %13s %12s %10s\n", "", "worst round", "median", "target");
  GapRow("Server window", r.serverGapsMs, ServerGapTargetMs, verdicts);
  GapRow("Client window", r.clientGapsMs, ClientGapTargetMs, verdicts);
}

// Seconds of each round, their median, and that in MB/s for `bytes`.
void SendersRow(const std::string& name, const std::vector<double>& seconds, std::int64_t bytes,
                const std::string& verdict) {
  const double median = Median(seconds);
  std::printf("  %-30s %8.3f %8.1f  %-34s %s\n", name.c_str(), median, MBps(bytes, median),
              verdict.c_str(), RoundsText(seconds).c_str());
}

// Many at once against 1 sender, each round against the 1 sender that ran beside it.
double Scaling(const std::vector<double>& single, const std::vector<double>& many, int senders) {
  return double(senders) * PairedRatio(single, many);
}

void SendersTable(const BenchResults& r, Verdicts& verdicts) {
  const double scaling = Scaling(r.singleSeconds, r.aggregateSeconds, r.senders);
  const double bareScaling = Scaling(r.bareSingleSeconds, r.bareAggregateSeconds, r.senders);
  // Our rate over the bare receivers', each round against the bare run beside it.
  const double shareOfBare = PairedRatio(r.bareAggregateSeconds, r.aggregateSeconds);
  const bool pass = scaling >= SendersTarget || shareOfBare >= SendersShareOfBare;
  verdicts.Add(pass);
  std::printf(
      "\nFrom bare 4 KiB senders, %s each, files checked intact, %zu rounds alternated after\n"
      "one untimed: into the Server window, and for what the machine itself gives, each into\n"
      "a bare receiver of its own (MB/s in all; x 1 sender and the share of the bare\n"
      "receivers': the median of each round's own; target: %.0f x 1 sender, or %.1f of\n"
      "what the bare receivers get)\n",
      SizeText(r.senderSize).c_str(), r.singleSeconds.size(), SendersTarget, SendersShareOfBare);
  std::printf("  %-30s %8s %8s  %-34s %s\n", "", "seconds", "MB/s", "", "each round (s)");
  const std::int64_t all = r.senderSize * r.senders;
  char text[64];
  SendersRow("1 sender", r.singleSeconds, r.senderSize, "");
  std::snprintf(text, sizeof text, "%.1f x 1 sender, %.2f of bare %s", scaling, shareOfBare,
                Verdict(pass));
  SendersRow(std::to_string(r.senders) + " senders at once", r.aggregateSeconds, all, text);
  SendersRow("1 into a bare receiver", r.bareSingleSeconds, r.senderSize, "");
  std::snprintf(text, sizeof text, "%.1f x 1 sender", bareScaling);
  SendersRow(std::to_string(r.senders) + " bare receivers", r.bareAggregateSeconds, all, text);
}

// Every sender's lines all there, and none out of its order.
bool Complete(const FloodRun& run) {
  if (run.misordered != 0 || int(run.counts.size()) != run.connections) return false;
  for (const std::int64_t count : run.counts)
    if (count != run.messages / run.connections) return false;
  return true;
}

constexpr double FloodCloseTargetSeconds = 2;

// Only the short flood has a target for the time it takes: long lines take as long as their
// bytes do, and marked ones as long as drawing their marks does.
void FloodRow(const FloodRun& run, bool timed, Verdicts& verdicts) {
  const double growthMiB = double(run.peakAfterKiB - run.peakBeforeKiB) / 1024;
  const double gapMs = double(run.gapUs) / 1000;
  const bool fast = !timed || run.seconds <= FloodSecondsTarget;
  const bool small = growthMiB <= FloodPeakGrowthTargetMiB;
  const bool steady = gapMs <= FloodGapTargetMs;
  const bool closed = run.closeSeconds <= FloodCloseTargetSeconds;
  verdicts.Add(fast && small && steady && closed && Complete(run));
  const std::string name =
      std::to_string(run.connections) + (run.connections == 1 ? " connection" : " connections");
  std::printf("  %-16s %9.2f s %4s %9.1f MiB %4s %8.1f ms %4s", name.c_str(), run.seconds,
              timed ? Verdict(fast) : "", growthMiB, Verdict(small), gapMs, Verdict(steady));
  if (run.closeSeconds >= 0) std::printf(" %7.2f s %4s", run.closeSeconds, Verdict(closed));
  std::printf("   %s\n", Complete(run) ? "all, in order" : "FAIL");
}

}  // namespace

bool PrintFloodReport(const FloodResults& results, const std::string& machine) {
  Verdicts verdicts;
  std::printf("\nFlood benchmark on %s\n", machine.c_str());
  const std::int64_t messages = results.runs.empty() ? 0 : results.runs.front().messages;
  const bool timed = results.kind == "short";
  const bool closing = !results.runs.empty() && results.runs.front().closeSeconds >= 0;
  std::string what = std::to_string(messages) + " " + results.kind + " line messages";
  if (results.length > 0) what += " of " + std::to_string(results.length) + " bytes";
  std::printf("\n%s into a fresh Server window; taken = the last line logged\n", what.c_str());
  std::printf("  %-16s %11s %18s %16s %s  %s\n", "", "taken", "VmHWM growth", "longest gap",
              closing ? "  close mid-flood" : "", "lines of each sender");
  std::printf("  %-16s %11s %18s %16s %s\n", "target", timed ? "<= 10 s" : "-", "<= 256 MiB",
              "<= 100 ms", closing ? "     <= 2 s" : "");
  for (const FloodRun& run : results.runs) FloodRow(run, timed, verdicts);
  std::printf("\nAll targets: %s\n", Verdict(verdicts.All()));
  std::fflush(stdout);
  return verdicts.All();
}

bool PrintReport(const std::vector<BenchResults>& runs, const std::string& machine) {
  Verdicts verdicts;
  std::printf("\nTransfer benchmark on %s\n", machine.c_str());
  for (const BenchResults& results : runs) {
    std::printf("\n=== Files on %s\n", results.where.c_str());
    TransferTable(results, verdicts);
    MemoryTable(results, verdicts);
    GapTable(results, verdicts);
    SendersTable(results, verdicts);
  }
  std::printf("\nAll targets: %s\n", Verdict(verdicts.All()));
  std::fflush(stdout);
  return verdicts.All();
}

std::string MachineText() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string model = "unknown CPU";
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("model name", 0) != 0) continue;
    model = line.substr(line.find(':') + 2);
    break;
  }
  utsname system{};
  ::uname(&system);
  return model + ", " + std::to_string(::sysconf(_SC_NPROCESSORS_ONLN)) + " cores, Linux " +
         system.release;
}
