#pragma once
// Files dropped on the Client window, wherever on it they land. While local files hover over
// it the window shows a frame (DropHighlight); the files of a drop go to `dropped` once the
// drop has returned, so that the program they came from is not held until they are on the
// wire. The log and the boxes take dropped text as an edit of their own; dropped files are
// the window's. Dragged text is no drop for the window, which then keeps its look. Window
// thread only.
#include <QObject>
#include <QStringList>

#include <functional>
#include <initializer_list>

class DropHighlight;
class QDropEvent;
class QWidget;

class FileDropTarget : public QObject {
  Q_OBJECT
public:
  using DroppedFunction = std::function<void(const QStringList& files)>;

  // Takes drops on `window`, and on those of its `controls` that take a drop of their own; a
  // child of the window, which it sets to accept drops.
  FileDropTarget(QWidget* window, std::initializer_list<QObject*> controls,
                 DroppedFunction dropped);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void Enter(QDropEvent& event);
  void Drop(QDropEvent& event);

  QWidget* window_;
  DropHighlight* highlight_;
  DroppedFunction dropped_;
};
