#include "common/ui/gauge_widget.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QCursor>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "common/ui/marked_name.h"

namespace {

// What assistive tools read of the gauge: a progress bar from 0 to 100 at the percentage
// the bar shows.
class GaugeAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
  explicit GaugeAccessible(GaugeWidget* gauge)
      : QAccessibleWidget(gauge, QAccessible::ProgressBar) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return QString::number(Shown().PercentDone()) + QLatin1Char('%');
    return QAccessibleWidget::text(t);
  }

  QVariant currentValue() const override { return Shown().PercentDone(); }
  // The value follows the transfer; nobody sets it from outside.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return 100; }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }

private:
  const GaugeWidget& Shown() const { return *static_cast<const GaugeWidget*>(widget()); }
};

QAccessibleInterface* GaugeAccessibleFactory(const QString&, QObject* object) {
  auto* gauge = qobject_cast<GaugeWidget*>(object);
  return gauge != nullptr ? new GaugeAccessible(gauge) : nullptr;
}

}  // namespace

GaugeWidget::GaugeWidget(QWidget* parent) : QWidget(parent) {
  static const bool factoryInstalled = (QAccessible::installFactory(GaugeAccessibleFactory), true);
  (void)factoryInstalled;
  setAccessibleName(QStringLiteral("Transfer progress"));
}

void GaugeWidget::SetProgress(std::int64_t value) {
  value = std::clamp(value, minValue_, maxValue_);
  if (value == progress_) return;
  progress_ = value;
  Changed();
}

void GaugeWidget::SetMaxValue(std::int64_t value) {
  if (value == maxValue_) return;
  maxValue_ = std::max(value, minValue_);
  progress_ = std::clamp(progress_, minValue_, maxValue_);
  Changed();
}

int GaugeWidget::PercentDone() const {
  const auto range = maxValue_ - minValue_;
  if (range <= 0) return 0;
  return int((progress_ - minValue_) * 100 / range);
}

void GaugeWidget::SetDetails(const QString& details) {
  if (details == details_) return;
  details_ = details;
  ShowDetails();
}

void GaugeWidget::SetFileName(std::string_view name) {
  fileMarkup_ = MarkedName(name, NameForm::Markup);
  filePlain_ = MarkedName(name, NameForm::Plain);
  details_.clear();
  ShowDetails();
}

// A tooltip takes text for markup when it looks like markup; with a name in it, it is.
void GaugeWidget::ShowDetails() {
  const bool named = !filePlain_.isEmpty() && !details_.isEmpty();
  const QString shown =
      named ? TooltipMarkup(fileMarkup_ + QStringLiteral(": ") + details_.toHtmlEscaped())
            : details_;
  if (shown == toolTip()) return;
  setToolTip(shown);
  setAccessibleDescription(named ? filePlain_ + QStringLiteral(": ") + details_ : details_);
  // A tooltip on show keeps the text it opened with; the transfer moves on under it.
  if (QToolTip::isVisible() && underMouse() && !shown.isEmpty())
    QToolTip::showText(QCursor::pos(), shown, this);
}

void GaugeWidget::Changed() {
  update();
  QAccessibleValueChangeEvent event(this, PercentDone());
  QAccessible::updateAccessibility(&event);
}

// The border is filled as four edges rather than stroked: a 1-pixel line on the widget's
// edge falls between device pixels at fractional scale factors and vanishes.
void GaugeWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF whole = rect();
  const QRectF inside = whole.adjusted(1, 1, -1, -1);
  const QRectF done(inside.left(), inside.top(), std::floor(inside.width() * PercentDone() / 100),
                    inside.height());
  const QString label = QString::number(PercentDone()) + QLatin1Char('%');

  painter.fillRect(whole, Qt::black);
  painter.fillRect(inside, Qt::white);
  painter.fillRect(done, Qt::black);
  painter.setPen(Qt::black);
  painter.drawText(inside, Qt::AlignCenter, label);
  // Where the bar has passed under the text, the text turns white to stay readable.
  painter.setClipRect(done);
  painter.setPen(Qt::white);
  painter.drawText(inside, Qt::AlignCenter, label);
}
