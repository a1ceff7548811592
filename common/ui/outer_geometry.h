#pragma once
// Holds a top-level window at the outer size and position its form gives, frame included.
// A platform that draws no frame gives all of it to the client area; a window manager may
// report its frame only after the window is mapped, so the fit is made again then.
// Window thread only.
#include <QRect>

class QWidget;

class OuterGeometry {
public:
  OuterGeometry(QWidget& window, QRect outer);

  // Call from every showEvent; true on the first only, when the window prepares itself.
  [[nodiscard]] bool Shown();
  // Call from the window's moveEvent.
  void Moved();

private:
  void Fit();

  QWidget& window_;
  QRect outer_;
  bool shown_ = false;
  bool frameFitted_ = false;
};
