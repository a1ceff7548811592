#pragma once
// The sign that the window takes what is dragged over it: a frame in the highlight colour
// around the whole window, drawn over its controls while files hover and gone otherwise, so
// that the window keeps its own look. It lets every click and drag through to what lies
// under it. Window thread only.
#include <QWidget>

class DropHighlight : public QWidget {
  Q_OBJECT
public:
  // A child of `window`, hidden until shown.
  explicit DropHighlight(QWidget* window);

  // Over the whole window, above its other controls.
  void ShowOverWindow();

protected:
  void paintEvent(QPaintEvent* event) override;
};
