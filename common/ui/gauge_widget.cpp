#include "gauge_widget.h"

#include <QPainter>

#include <algorithm>

Gauge::Gauge(QWidget* parent) : QWidget(parent) {}

void Gauge::SetProgress(std::int64_t value) {
  value = std::clamp(value, minValue_, maxValue_);
  if (value == progress_) return;
  progress_ = value;
  update();
}

void Gauge::SetMaxValue(std::int64_t value) {
  if (value == maxValue_) return;
  maxValue_ = std::max(value, minValue_);
  progress_ = std::clamp(progress_, minValue_, maxValue_);
  update();
}

int Gauge::PercentDone() const {
  const auto range = maxValue_ - minValue_;
  if (range <= 0) return 0;
  return int((progress_ - minValue_) * 100 / range);
}

void Gauge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect frame = rect().adjusted(0, 0, -1, -1);
  const QRect inside = frame.adjusted(1, 1, 0, 0);
  const QRect done(inside.left(), inside.top(), inside.width() * PercentDone() / 100,
                   inside.height());
  const QString label = QString::number(PercentDone()) + QLatin1Char('%');

  painter.fillRect(inside, Qt::white);
  painter.fillRect(done, Qt::black);
  painter.setPen(Qt::black);
  painter.drawRect(frame);
  painter.drawText(inside, Qt::AlignCenter, label);
  // Where the bar has passed under the text, the text turns white to stay readable.
  painter.setClipRect(done);
  painter.setPen(Qt::white);
  painter.drawText(inside, Qt::AlignCenter, label);
}
