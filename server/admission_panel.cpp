/*
 * Asks the user about one waiting sender at a time and passes the answer to the shared
 * AdmissionRequests. Refresh reads the waiting list, shows its first entry and records that
 * entry's id in shown_; the buttons and closing the panel answer that id. Zero in shown_ means no
 * question is open, which works because request ids start at 1. The panel keeps no list of its
 * own.
 */
#include "server/admission_panel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <utility>

#include "common/ui/control_names.h"

namespace names = control_name::server;

namespace {

// The button has no parent until its row joins the panel's layout, which makes the panel its
// owner.
QPushButton* AddButton(QHBoxLayout* row, const char* name, const QString& text) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  row->addWidget(button);
  return button;
}

}  // namespace

AdmissionPanel::AdmissionPanel(AdmissionRequests& requests, QWidget* window)
    : QWidget(window, Qt::Window), requests_(requests) {
  setObjectName(QString::fromLatin1(names::AdmissionPanel));
  setWindowTitle(QStringLiteral("Server: a sender asks to write"));
  auto* column = new QVBoxLayout(this);
  question_ = new QLabel;
  // The question holds the name the sender gave; plain text keeps any markup in it from being
  // rendered.
  question_->setTextFormat(Qt::PlainText);
  question_->setWordWrap(true);
  question_->setObjectName(QString::fromLatin1(names::AdmissionQuestion));
  fingerprint_ = new QLabel;
  fingerprint_->setTextFormat(Qt::PlainText);
  fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  fingerprint_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  fingerprint_->setObjectName(QString::fromLatin1(names::AdmissionFingerprint));
  more_ = new QLabel;
  more_->setObjectName(QString::fromLatin1(names::AdmissionMore));
  column->addWidget(question_);
  column->addWidget(fingerprint_);
  column->addWidget(more_);
  auto* row = new QHBoxLayout;
  once_ = AddButton(row, names::AcceptOnceButton, QStringLiteral("&Accept once"));
  always_ = AddButton(row, names::AlwaysButton, QStringLiteral("A&lways"));
  refuse_ = AddButton(row, names::RefuseButton, QStringLiteral("&Refuse"));
  column->addLayout(row);
  connect(once_, &QPushButton::clicked, this, [this] { Answer(AdmissionRequests::Answer::Once); });
  connect(always_, &QPushButton::clicked, this,
          [this] { Answer(AdmissionRequests::Answer::Always); });
  connect(refuse_, &QPushButton::clicked, this,
          [this] { Answer(AdmissionRequests::Answer::Refused); });
}

// Closing the panel is no answer a sender may write on: it refuses, and the sender may ask
// again.
void AdmissionPanel::closeEvent(QCloseEvent* event) {
  // No Refresh follows here, so the panel stays closed until a later one finds a request waiting.
  if (shown_ != 0) requests_.Give(std::exchange(shown_, 0), AdmissionRequests::Answer::Refused);
  QWidget::closeEvent(event);
}

void AdmissionPanel::Refresh() {
  const std::vector<AdmissionRequests::Request> waiting = requests_.Waiting();
  if (waiting.empty()) {
    shown_ = 0;
    hide();
    return;
  }
  const AdmissionRequests::Request& oldest = waiting.front();
  // When only the number behind it changed, the text and the keyboard focus stay as they are.
  if (oldest.id != shown_) {
    shown_ = oldest.id;
    question_->setText(QStringLiteral("\"%1\" at %2 asks to send lines and files. Its key:")
                           .arg(QString::fromStdString(oldest.sender.name),
                                QString::fromStdString(oldest.sender.peer)));
    fingerprint_->setText(QString::fromStdString(oldest.sender.fingerprint));
    // A space typed just as a new question appears then refuses instead of accepting.
    refuse_->setFocus();
  }
  more_->setText(waiting.size() == 1 ? QString()
                                     : QStringLiteral("%1 more waiting").arg(waiting.size() - 1));
  more_->setVisible(waiting.size() > 1);
  // True before the first show and after a hide or close, so the next question in an open panel
  // neither moves it nor alerts again.
  if (isHidden()) {
    if (!std::exchange(placed_, true)) PlaceBesideWindow();
    show();
    QApplication::alert(parentWidget());
  }
}

// To the right of the window where the screen has room, else to its left, below or above
// it, else where the window system puts it.
void AdmissionPanel::PlaceBesideWindow() {
  constexpr int Gap = 8;
  const QWidget* window = parentWidget();
  const QScreen* screen = window->screen();
  if (screen == nullptr) return;
  // A panel not yet shown has no settled size, and the places below depend on it.
  adjustSize();
  const QRect room = screen->availableGeometry();
  const QRect beside = window->frameGeometry();
  const QSize size = frameGeometry().size();
  // With a window from x 100 to 899 the first place starts at 907; a panel 400 wide then ends at
  // 1306 and fits a screen 1920 wide.
  const QPoint places[] = {
      {beside.right() + Gap, beside.top()},
      {beside.left() - Gap - size.width(), beside.top()},
      {beside.left(), beside.bottom() + Gap},
      {beside.left(), beside.top() - Gap - size.height()},
  };
  for (const QPoint& place : places) {
    if (room.contains(QRect(place, size))) return move(place);
  }
}

void AdmissionPanel::Answer(AdmissionRequests::Answer answer) {
  // An answered request leaves Waiting() at once, so the Refresh below already shows the next one
  // or hides the panel.
  if (shown_ != 0) requests_.Give(shown_, answer);
  shown_ = 0;
  Refresh();
}
