#pragma once
// Measures how long a window's event loop went without running: a timer that should fire
// every IntervalMs records how late each firing came. Window thread only.
#include <QObject>
#include <QTimer>

#include <cstdint>

class GapMeter : public QObject {
public:
  static constexpr int IntervalMs = 2;

  explicit GapMeter(QObject* parent = nullptr);

  // Forgets earlier gaps and starts measuring from now.
  void Start();
  // The largest lateness since Start, counting the time since the last firing as well, in
  // microseconds; the timer keeps running.
  [[nodiscard]] std::int64_t LargestGapUs();
  // Stops measuring; LargestGapUs first if the figure is wanted.
  void Stop();

private:
  void Fired();
  void Record(std::int64_t now);

  QTimer timer_;
  std::int64_t lastNs_ = 0;
  std::int64_t largestNs_ = 0;
};
