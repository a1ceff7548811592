#pragma once
// One run of the transfer benchmark in one directory: makes the files, starts the Server
// window, alternates the rounds of each window and its bare counterpart, measures memory,
// event-loop gaps and many senders at once. Or one run of the flood benchmark: line messages into
// the Server window from one connection, then from many at once. Runs on the main thread of the
// driver process.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/flood_roles.h"
#include "bench/report.h"

class ChildProcess;

struct BenchOptions {
  std::int64_t size = 1LL << 30;
  int rounds = 15;
  int senders = 10;
  std::int64_t senderSize = 100LL << 20;
  std::int64_t smallSize = 10LL << 20;
  // Where the files go; empty: a new directory below `parent`, removed at the end.
  std::filesystem::path dir;
  // Empty: $TMPDIR, or /tmp.
  std::filesystem::path parent;
  bool keep = false;
  // The flood: this many line messages in all (0: the kind's own number), from one
  // connection and then split evenly over floodConnections; for FloodKind::Long, texts of
  // floodLength bytes.
  FloodKind floodKind = FloodKind::Short;
  std::int64_t floodMessages = 0;
  int floodConnections = 10;
  std::size_t floodLength = 1'000'000;
};

class Benchmark {
public:
  explicit Benchmark(BenchOptions options);
  ~Benchmark();
  Benchmark(const Benchmark&) = delete;
  Benchmark& operator=(const Benchmark&) = delete;

  // Throws std::exception when a step fails or a file arrives damaged.
  [[nodiscard]] BenchResults Run();
  [[nodiscard]] FloodResults RunFlood();

private:
  struct Received {
    std::int64_t ns = 0;
    std::int64_t gapUs = 0;
  };

  void PrepareFiles();
  void StartServer(const std::vector<std::string>& arguments = {});
  void StopServer();

  // Whether a window measures its event-loop gaps during a transfer. The probe is a timer
  // that wakes the window every 2 ms, which costs it a few percent of CPU: the timed rounds
  // go without it, and rounds of their own measure the gaps.
  enum class Gaps { Unmeasured, Measured };

  // A bare sender of one send per `block` into the Server window / into a bare receiver.
  [[nodiscard]] WindowRound IntoServer(const std::filesystem::path& source, std::size_t block,
                                       Gaps gaps = Gaps::Unmeasured);
  [[nodiscard]] BareRound IntoBare(const std::filesystem::path& source, std::size_t block);
  // The Client window into a bare receiver.
  [[nodiscard]] WindowRound FromClient(const std::filesystem::path& source,
                                       Gaps gaps = Gaps::Unmeasured);
  void ManySendersRounds(BenchResults& results);
  [[nodiscard]] double ManyIntoServer(int senders);
  [[nodiscard]] double ManyIntoBare(int pairs);
  [[nodiscard]] FloodRun Flood(int connections);
  [[nodiscard]] std::vector<std::unique_ptr<ChildProcess>> StartFloodSenders(int connections,
                                                                             std::int64_t each);
  [[nodiscard]] double CloseDuringFlood(int connections);
  [[nodiscard]] FloodRun FloodReport(const std::string& gone, int connections,
                                     std::int64_t startNs) const;

  [[nodiscard]] Received WaitReceived(const std::string& name, std::int64_t size);
  void CheckAndRemove(const std::filesystem::path& received, const std::filesystem::path& source);
  [[nodiscard]] std::int64_t ServerPeakKiB() const;
  [[nodiscard]] std::filesystem::path SenderFile(int index) const;

  BenchOptions options_;
  std::filesystem::path dir_;
  bool removeDir_ = false;
  bool ownRuntimeDir_ = false;
  std::filesystem::path self_;
  std::filesystem::path serverExe_;
  std::filesystem::path clientExe_;
  std::filesystem::path bigFile_;
  std::filesystem::path smallFile_;
  std::map<std::filesystem::path, std::uint64_t> sourceSums_;
  std::unique_ptr<ChildProcess> server_;
  std::uint16_t serverPort_ = 0;
};
