#pragma once
// A note beside a control for a few seconds, where the user is looking: drawn as a tooltip
// is, over the window's other controls, and told to assistive tools as an alert. A click on
// it, or the next note, puts it away. Window thread only.
#include <QLabel>
#include <QTimer>

#include <chrono>

class Balloon : public QLabel {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds ShownFor{6000};

  // A child of `window`, hidden until shown.
  explicit Balloon(QWidget* window);

  // Shows the text, as plain text, to the right of `control`, a child of the same window,
  // wrapped where the window ends and cut where it ends below.
  void ShowBeside(const QWidget& control, const QString& text);

protected:
  void mousePressEvent(QMouseEvent* event) override;

private:
  QTimer expiry_;
};
