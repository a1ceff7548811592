#pragma once
// What both windows have along their edges: a toolbar at the top, the gauge and the log
// along the bottom, each stretched across the window's width. Window thread only.
class ActivityLog;
class GaugeWidget;
class QToolBar;
class QWidget;

// A toolbar that shows pictures only (16 by 16), cannot be moved, draws edge lines at its
// top and bottom, and makes its separators 8 pixels wide.
[[nodiscard]] QToolBar* MakeFormToolBar(QWidget* form);

struct EdgeHeights {
  int toolBar = 29;
  int gauge = 0;
  int log = 0;
};

// Places the toolbar at the top edge and the log at the bottom edge with the gauge directly
// above it; call from the form's resizeEvent.
void PlaceEdgeControls(const QWidget& form, const EdgeHeights& heights, QToolBar& toolBar,
                       GaugeWidget& gauge, ActivityLog& log);
