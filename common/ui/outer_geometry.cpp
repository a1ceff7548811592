#include "outer_geometry.h"

#include <QWidget>
#include <QWindow>

OuterGeometry::OuterGeometry(QWidget& window, QRect outer) : window_(window), outer_(outer) {
  window_.move(outer_.topLeft());
  window_.resize(outer_.size());
}

bool OuterGeometry::Shown() {
  if (shown_) return false;
  shown_ = true;
  if (window_.isWindow()) Fit();
  return true;
}

void OuterGeometry::Moved() {
  const QWindow* handle = window_.windowHandle();
  if (shown_ && !frameFitted_ && window_.isWindow() && handle && !handle->frameMargins().isNull())
    Fit();
}

void OuterGeometry::Fit() {
  const QWindow* handle = window_.windowHandle();
  const QMargins frame = handle ? handle->frameMargins() : QMargins();
  frameFitted_ = !frame.isNull();
  window_.resize(outer_.width() - frame.left() - frame.right(),
                 outer_.height() - frame.top() - frame.bottom());
  window_.move(outer_.topLeft());
}
