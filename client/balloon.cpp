#include "client/balloon.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>

#include <algorithm>

namespace {

constexpr int Gap = 8;

// Assistive tools take the note for an alert, which they read out as it appears.
class BalloonAccessible : public QAccessibleWidget {
public:
  explicit BalloonAccessible(Balloon* balloon)
      : QAccessibleWidget(balloon, QAccessible::AlertMessage) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<const Balloon*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* BalloonAccessibleFactory(const QString&, QObject* object) {
  auto* balloon = qobject_cast<Balloon*>(object);
  return balloon != nullptr ? new BalloonAccessible(balloon) : nullptr;
}

}  // namespace

Balloon::Balloon(QWidget* window) : QLabel(window) {
  static const bool factoryInstalled =
      (QAccessible::installFactory(BalloonAccessibleFactory), true);
  (void)factoryInstalled;
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setMargin(3);
  setFrameShape(QFrame::Box);
  setAutoFillBackground(true);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::ToolTipBase));
  colours.setColor(QPalette::WindowText, colours.color(QPalette::ToolTipText));
  setPalette(colours);
  hide();
  expiry_.setSingleShot(true);
  connect(&expiry_, &QTimer::timeout, this, &QWidget::hide);
}

void Balloon::ShowBeside(const QWidget& control, const QString& text) {
  setText(text);
  const QRect beside = control.geometry();
  const int left = beside.right() + 1 + Gap;
  // One row where the window has room for it: a wrapped label's own size hint would make
  // it two of half the width.
  const QMargins edges = contentsMargins() + QMargins(margin(), 0, margin(), 0);
  const int oneRow = fontMetrics().horizontalAdvance(text) + edges.left() + edges.right() + 2;
  const int width = std::min(oneRow, std::max(parentWidget()->width() - left - Gap, 80));
  const int height = heightForWidth(width);
  const int top = std::max(beside.center().y() - height / 2, 0);
  // A text of many rows (a long host pasted in) stops at the window's edge.
  setGeometry(left, top, width, std::min(height, std::max(parentWidget()->height() - top, 1)));
  raise();
  show();
  expiry_.start(ShownFor);
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

void Balloon::mousePressEvent(QMouseEvent* event) {
  event->accept();
  expiry_.stop();
  hide();
}
