#pragma once
// Holds a top-level window at the outer size and position its form gives, frame included.
// A platform that draws no frame gives all of it to the client area; a window manager may
// report its frame only after the window is mapped, so the fit is made again then. Where the
// position would put part of the window off the screen (a small screen, a large scale
// factor), the window moves onto it and keeps its size. The user may make the window larger,
// not smaller. Window thread only.
#include <QRect>

class QWidget;

// Where a window of `outer` (frame included) goes so that it lies wholly in `available`,
// moved as little as possible; one larger than `available` starts at its top-left corner.
[[nodiscard]] QPoint FittedTopLeft(const QRect& outer, const QRect& available);

class OuterGeometry {
public:
  OuterGeometry(QWidget& window, QRect outer);

  // Call from every showEvent; true on the first only, when the window prepares itself.
  [[nodiscard]] bool IsFirstShow();
  // Call from the window's moveEvent.
  void Moved();

private:
  void Fit();
  [[nodiscard]] QPoint FittedPosition() const;

  QWidget& window_;
  QRect outer_;
  bool shown_ = false;
  bool frameFitted_ = false;
};
