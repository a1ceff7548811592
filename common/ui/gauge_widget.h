#pragma once
// The transfer gauge (Gauge1): a horizontal bar, black on white with a single-line border,
// the percentage written in its middle.
#include <QWidget>

#include <cstdint>

class Gauge : public QWidget {
  Q_OBJECT
public:
  explicit Gauge(QWidget* parent = nullptr);

  [[nodiscard]] std::int64_t Progress() const { return progress_; }
  // Stored within MinValue..MaxValue; repaints only when the stored value changes.
  void SetProgress(std::int64_t value);
  void SetMaxValue(std::int64_t value);
  // The whole percentage the bar shows.
  [[nodiscard]] int PercentDone() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::int64_t minValue_ = 0;
  std::int64_t maxValue_ = 100;
  std::int64_t progress_ = 0;
};
