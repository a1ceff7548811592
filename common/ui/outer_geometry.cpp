#include "common/ui/outer_geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// The start of a span of `length` in [first, first + room), moved as little as possible.
int FittedStart(int start, int length, int first, int room) {
  // With 1920 of room from 0, a length of 300 at 1900 moves to 1620. A length beyond the room
  // starts at first, so its end is what sticks out.
  return std::max(first, std::min(start, first + room - length));
}

}  // namespace

QPoint FittedTopLeft(const QRect& outer, const QRect& available) {
  return {FittedStart(outer.x(), outer.width(), available.x(), available.width()),
          FittedStart(outer.y(), outer.height(), available.y(), available.height())};
}

OuterGeometry::OuterGeometry(QWidget& window, QRect outer) : window_(window), outer_(outer) {
  window_.move(outer_.topLeft());
  window_.resize(outer_.size());
}

bool OuterGeometry::IsFirstShow() {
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
  const QSize designed(outer_.width() - frame.left() - frame.right(),
                       outer_.height() - frame.top() - frame.bottom());
  // Smaller, the log would be drawn over the boxes and the toolbar and gauge lost.
  window_.setMinimumSize(designed);
  window_.resize(designed);
  window_.move(FittedPosition());
}

// On the screen that holds the given position, or the window's own where none does.
QPoint OuterGeometry::FittedPosition() const {
  const QScreen* screen = QGuiApplication::screenAt(outer_.topLeft());
  if (screen == nullptr) screen = window_.screen();
  return screen != nullptr ? FittedTopLeft(outer_, screen->availableGeometry()) : outer_.topLeft();
}
