#include "client/connect_failure_note.h"

#include <QLineEdit>
#include <QString>

#include "client/balloon.h"
#include "common/ui/control_names.h"
#include "common/ui/marked_name.h"

ConnectFailureNote::ConnectFailureNote(QWidget* window, QLineEdit* hostBox)
    : hostBox_(hostBox), balloon_(new Balloon(window)) {
  balloon_->setObjectName(QString::fromLatin1(control_name::client::HostBalloon));
}

void ConnectFailureNote::Hide() { balloon_->hide(); }

void ConnectFailureNote::Show(const QString& why) {
  // A tooltip takes text that looks like markup for markup: the host is the user's text.
  hostBox_->setToolTip(TooltipMarkup(why.toHtmlEscaped()));
  hostBox_->setAccessibleDescription(why);
  balloon_->ShowBeside(*hostBox_, why);
}

void ConnectFailureNote::Clear() {
  hostBox_->setToolTip(QString());
  hostBox_->setAccessibleDescription(QString());
}
