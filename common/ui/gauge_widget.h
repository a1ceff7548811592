#pragma once
// The transfer gauge (Gauge1): a horizontal bar, black on white with a single-line border,
// the percentage written in its middle. Assistive tools read it as a progress bar from 0 to
// 100. Window thread only.
#include <QWidget>

#include <cstdint>
#include <string_view>

#include "common/core/gauge.h"

class GaugeWidget : public QWidget {
  Q_OBJECT
public:
  explicit GaugeWidget(QWidget* parent = nullptr);

  [[nodiscard]] std::int64_t Progress() const { return progress_; }
  // Stored within MinValue..MaxValue; repaints only when the stored value changes.
  void SetProgress(std::int64_t value);
  void SetMaxValue(std::int64_t value);
  // The whole percentage the bar shows.
  [[nodiscard]] int PercentDone() const;
  // The details of the running transfer, shown as the tooltip and given to assistive tools
  // as the description, after the file's name when one is set ("big.iso: 1.1 GiB of
  // 3.0 GiB, ..."); empty when nothing moves.
  void SetDetails(const QString& details);
  // Names the file of the transfer that follows (its bytes, UTF-8 as far as they are valid),
  // shown marked (marked_name.h); its details start empty, so that those of the one before
  // are never shown under the new name. An empty name shows details alone.
  void SetFileName(std::string_view name);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void Changed();
  void ShowDetails();

  std::int64_t minValue_ = 0;
  std::int64_t maxValue_ = ProgressMax;
  std::int64_t progress_ = 0;
  QString fileMarkup_;
  QString filePlain_;
  QString details_;
};
