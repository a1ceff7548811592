#pragma once
// A window of its own beside the Server's that shows the oldest sender waiting to write,
// with the name it gives, its address and its key's fingerprint, and Accept once, Always and
// Refuse; how many more wait. Not modal: the log goes on while it asks. It shows when a
// request comes and hides when none waits; the first time beside the Server's window, where
// it covers none of the log, and from then on where the user left it.
//
// Window thread only. The requests must outlive it.
#include <QWidget>

#include <cstdint>

#include "server/core/admission_requests.h"

class QLabel;
class QPushButton;

class AdmissionPanel : public QWidget {
  Q_OBJECT
public:
  AdmissionPanel(AdmissionRequests& requests, QWidget* window);

  // Shows the oldest request, or hides when none waits; any thread may have it called
  // through a queued call whenever the requests change.
  void Refresh();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void Answer(AdmissionRequests::Answer answer);
  void PlaceBesideWindow();

  AdmissionRequests& requests_;
  QLabel* question_ = nullptr;
  QLabel* fingerprint_ = nullptr;
  QLabel* more_ = nullptr;
  QPushButton* once_ = nullptr;
  QPushButton* always_ = nullptr;
  QPushButton* refuse_ = nullptr;
  std::uint64_t shown_ = 0;
  bool placed_ = false;
};
