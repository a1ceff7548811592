/*
 * Makes the toolbar and computes where the edge controls go. Positions come from the form's
 * current size alone, so placing them again is harmless.
 */
#include "common/ui/window_edges.h"

#include <QToolBar>

#include "common/ui/activity_log.h"
#include "common/ui/control_names.h"
#include "common/ui/gauge_widget.h"

QToolBar* MakeFormToolBar(QWidget* form) {
  auto* toolBar = new QToolBar(form);
  // The accessible factory recognises the toolbar's buttons by this name.
  toolBar->setObjectName(QString::fromLatin1(control_name::ToolBar));
  toolBar->setMovable(false);
  toolBar->setFloatable(false);
  toolBar->setIconSize(QSize(16, 16));
  toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  toolBar->setStyleSheet(QStringLiteral(
      "QToolBar { border-top: 1px solid palette(mid); border-bottom: 1px solid palette(mid); }"
      "QToolBar::separator { width: 8px; }"));
  return toolBar;
}

void PlaceEdgeControls(const QWidget& form, const EdgeHeights& heights, QToolBar& toolBar,
                       GaugeWidget& gauge, ActivityLog& log) {
  // With a form 400 high, a log of 100 and a gauge of 20, the log starts at 300 and the gauge at
  // 280.
  const int logTop = form.height() - heights.log;
  toolBar.setGeometry(0, 0, form.width(), heights.toolBar);
  log.setGeometry(0, logTop, form.width(), heights.log);
  gauge.setGeometry(0, logTop - heights.gauge, form.width(), heights.gauge);
}
