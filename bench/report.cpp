#include "report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "bench_support.h"

namespace {

constexpr double OursOverFloorTarget = 1.15;
constexpr double PeakGrowthTargetMiB = 8;
constexpr double GapTargetMs = 20;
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

void TransferRow(const char* name, const std::vector<double>& seconds, std::int64_t size) {
  if (seconds.empty()) {
    std::printf("  %-30s %10s %10s   (not installed)\n", name, "-", "-");
    return;
  }
  const double median = Median(seconds);
  std::printf("  %-30s %10.3f %10.1f  %s\n", name, median, MBps(size, median),
              RoundsText(seconds).c_str());
}

class Verdicts {
public:
  void Add(bool pass) { all_ = all_ && pass; }
  [[nodiscard]] bool All() const { return all_; }

private:
  bool all_ = true;
};

void TransferTable(const BenchResults& r, Verdicts& verdicts) {
  std::vector<double> ours;
  for (const auto& round : r.ours) ours.push_back(round.seconds);
  std::printf("\nOne file of %s over loopback, %zu rounds alternated; median (MB = 10^6 bytes)\n",
              SizeText(r.size).c_str(), r.ours.size());
  std::printf("  %-30s %10s %10s  %s\n", "", "seconds", "MB/s", "each round (s)");
  TransferRow("ours (Client -> Server)", ours, r.size);
  TransferRow("socat -u -b 4096", r.socat, r.size);
  TransferRow("floor (one send per 4 KiB)", r.floor, r.size);

  const double overFloor = Median(ours) / Median(r.floor);
  verdicts.Add(overFloor <= OursOverFloorTarget);
  std::printf("  %-30s %10.3f %21s  %s\n", "ours / floor (time)", overFloor, "target <= 1.15",
              Verdict(overFloor <= OursOverFloorTarget));
  if (r.socat.empty()) {
    std::printf("  %-30s %10s %21s  FAIL (socat missing)\n", "ours / socat (time)", "-",
                "target < 1");
    verdicts.Add(false);
    return;
  }
  const double overSocat = Median(ours) / Median(r.socat);
  verdicts.Add(overSocat < 1);
  std::printf("  %-30s %10.3f %21s  %s\n", "ours / socat (time)", overSocat, "target < 1",
              Verdict(overSocat < 1));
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

void GapRow(const char* name, std::vector<double> gapsMs, Verdicts& verdicts) {
  const double worst = gapsMs.empty() ? 0 : *std::max_element(gapsMs.begin(), gapsMs.end());
  const bool pass = worst <= GapTargetMs;
  verdicts.Add(pass);
  std::printf("  %-30s %10.1f ms %9.1f ms %10s  %s\n", name, worst, Median(gapsMs), "<= 20 ms",
              Verdict(pass));
}

void GapTable(const BenchResults& r, Verdicts& verdicts) {
  std::vector<double> server, client;
  for (const auto& round : r.ours) {
    server.push_back(double(round.serverGapUs) / 1000);
    client.push_back(double(round.clientGapUs) / 1000);
  }
  std::printf("\nLongest time a window's event loop did not run during a transfer of %s\n",
              SizeText(r.size).c_str());
  std::printf("  %-30s %13s %12s %10s\n", "", "worst round", "median", "target");
  GapRow("Server window", server, verdicts);
  GapRow("Client window", client, verdicts);
}

void SendersTable(const BenchResults& r, Verdicts& verdicts) {
  const double single = MBps(r.senderSize, r.singleSeconds);
  const double aggregate = MBps(r.senderSize * r.senders, r.aggregateSeconds);
  const bool pass = aggregate >= single;
  verdicts.Add(pass);
  std::printf("\nInto the Server window from floor senders, %s each, files checked intact\n",
              SizeText(r.senderSize).c_str());
  std::printf("  %-30s %10s %10s\n", "", "seconds", "MB/s");
  std::printf("  %-30s %10.3f %10.1f\n", "1 sender", r.singleSeconds, single);
  const std::string many = std::to_string(r.senders) + " senders at once (aggregate)";
  std::printf("  %-30s %10.3f %10.1f  target >= 1 sender  %s\n", many.c_str(), r.aggregateSeconds,
              aggregate, Verdict(pass));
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

bool PrintReport(const BenchResults& results, const std::string& machine) {
  Verdicts verdicts;
  std::printf("\nTransfer benchmark on %s\n", machine.c_str());
  TransferTable(results, verdicts);
  MemoryTable(results, verdicts);
  GapTable(results, verdicts);
  SendersTable(results, verdicts);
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
