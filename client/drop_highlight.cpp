/*
 * Covers its parent with a frame, taking the parent's size anew at each show.
 */
#include "client/drop_highlight.h"

#include <QPainter>

namespace {

constexpr int FrameWidth = 3;

}  // namespace

DropHighlight::DropHighlight(QWidget* window) : QWidget(window) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
}

void DropHighlight::ShowOverWindow() {
  setGeometry(parentWidget()->rect());
  raise();
  show();
}

void DropHighlight::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPen pen(palette().color(QPalette::Highlight), FrameWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  // The pen is centred on its path: at width 3 the path moves in by 1 at left and top and by 2 at
  // right and bottom, so 100 pixels across it paints 0 to 2 and 97 to 99.
  painter.drawRect(rect().adjusted(FrameWidth / 2, FrameWidth / 2, -(FrameWidth + 1) / 2,
                                   -(FrameWidth + 1) / 2));
}
