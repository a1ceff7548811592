#include "client/file_drop_target.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <utility>

#include "client/drop_highlight.h"
#include "common/ui/control_names.h"

namespace {

// The local files among what is dragged; empty when there is nothing to send.
QStringList LocalFiles(const QMimeData& data) {
  QStringList files;
  for (const QUrl& url : data.urls())
    if (url.isLocalFile()) files.push_back(url.toLocalFile());
  return files;
}

}  // namespace

FileDropTarget::FileDropTarget(QWidget* window, std::initializer_list<QObject*> controls,
                               DroppedFunction dropped)
    : QObject(window),
      window_(window),
      highlight_(new DropHighlight(window)),
      dropped_(std::move(dropped)) {
  highlight_->setObjectName(QString::fromLatin1(control_name::client::DropHighlight));
  window->setAcceptDrops(true);
  window->installEventFilter(this);
  for (QObject* control : controls) control->installEventFilter(this);
}

// On the window itself a hover ends with its leaving; a control's leaving may be the
// window's entering, and the window shows the frame again if it takes over. Entering and
// moving are kinds of drop events too.
bool FileDropTarget::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::DragLeave) highlight_->hide();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
    return type == QEvent::DragLeave && watched == window_;
  auto& drag = static_cast<QDropEvent&>(*event);
  const bool files = !LocalFiles(*drag.mimeData()).isEmpty();
  if (watched != window_ && !files) return false;
  if (type == QEvent::Drop) Drop(drag);
  else if (type == QEvent::DragEnter) Enter(drag);
  else if (watched == window_) return false;
  else drag.acceptProposedAction();
  return true;
}

void FileDropTarget::Enter(QDropEvent& event) {
  if (LocalFiles(*event.mimeData()).isEmpty()) return;
  event.acceptProposedAction();
  highlight_->ShowOverWindow();
}

void FileDropTarget::Drop(QDropEvent& event) {
  highlight_->hide();
  const QStringList files = LocalFiles(*event.mimeData());
  if (files.isEmpty()) return;
  event.acceptProposedAction();
  QMetaObject::invokeMethod(
      this, [this, files] { dropped_(files); }, Qt::QueuedConnection);
}
