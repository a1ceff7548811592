#pragma once
// The figures of one benchmark run and the table that shows them against the targets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct OursRound {
  double seconds = 0;
  std::int64_t serverGapUs = 0;
  std::int64_t clientGapUs = 0;
};

struct BenchResults {
  std::int64_t size = 0;
  std::vector<OursRound> ours;
  std::vector<double> socat;  // empty when socat is not installed
  std::vector<double> floor;

  std::int64_t smallSize = 0;
  std::int64_t peakAfterSmallKiB = 0;
  std::int64_t peakAfterLargeKiB = 0;

  int senders = 0;
  std::int64_t senderSize = 0;
  double singleSeconds = 0;
  double aggregateSeconds = 0;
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

// Prints the table to standard output; true when every target is met.
bool PrintReport(const BenchResults& results, const std::string& machine);
bool PrintFloodReport(const FloodResults& results, const std::string& machine);

// CPU model, cores and kernel, for the heading.
[[nodiscard]] std::string MachineText();
