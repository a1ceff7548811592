#pragma once
// The figures of one benchmark run and the table that shows them against the targets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One transfer into or out of a window: wall time, the window process's CPU time during it,
// and the window's longest event-loop gap meanwhile.
struct WindowRound {
  double seconds = 0;
  double cpuSeconds = 0;
  std::int64_t gapUs = 0;
};

// One transfer from a bare sender into a bare receiver, with the CPU time of each.
struct BareRound {
  double seconds = 0;
  double receiverCpuSeconds = 0;
  double senderCpuSeconds = 0;
};

// The figures of one run on one file system.
struct BenchResults {
  std::string where;  // the file system and the directory the files were in
  std::int64_t size = 0;
  // Receiving: a bare sender of one send per 4 KiB, then per 1 MiB, into the Server window
  // and into a bare receiver.
  std::vector<WindowRound> server4k;
  std::vector<BareRound> bare4k;
  std::vector<WindowRound> server1m;
  std::vector<BareRound> bare1m;
  // Sending: the Client window into a bare receiver; its bare counterpart is bare4k.
  std::vector<WindowRound> client;
  // Rounds of their own that measure the windows' event-loop gaps, in ms: the Server window's
  // with both senders, the Client window's.
  std::vector<double> serverGapsMs;
  std::vector<double> clientGapsMs;

  std::int64_t smallSize = 0;
  std::int64_t peakAfterSmallKiB = 0;
  std::int64_t peakAfterLargeKiB = 0;

  int senders = 0;
  std::int64_t senderSize = 0;
  // Round by round: 1 sender, and `senders` at once, into the Server window.
  std::vector<double> singleSeconds;
  std::vector<double> aggregateSeconds;
  // The same senders into bare receivers, one each.
  std::vector<double> bareSingleSeconds;
  std::vector<double> bareAggregateSeconds;
};

// Line messages from `connections` senders at once into a fresh Server window.
struct FloodRun {
  int connections = 0;
  std::int64_t messages = 0;  // in all
  double seconds = 0;         // from the go until the last "disconected." line was logged
  std::int64_t gapUs = 0;     // the window's longest event-loop gap meanwhile
  std::int64_t peakBeforeKiB = 0;
  std::int64_t peakAfterKiB = 0;
  std::int64_t misordered = 0;       // "| Received line:" lines out of their sender's order
  std::vector<std::int64_t> counts;  // "| Received line:" lines of each sender
  double closeSeconds = -1;          // closing a window mid-flood; below 0 when not measured
};

struct FloodResults {
  std::string kind;        // of the texts: "short", "long" or "marked"
  std::size_t length = 0;  // of each text, for the long ones
  std::vector<FloodRun> runs;
};

// Prints the tables of every run to standard output; true when every target is met.
bool PrintReport(const std::vector<BenchResults>& runs, const std::string& machine);
bool PrintFloodReport(const FloodResults& results, const std::string& machine);

// CPU model, cores and kernel, for the heading.
[[nodiscard]] std::string MachineText();
