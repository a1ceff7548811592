#pragma once
// What the Client window shows of a connect that failed: why, beside the host box, where the
// user typed what failed, as a note for a few seconds (Balloon) that assistive tools read out;
// and in the box's tooltip and accessible description until a connect succeeds. Window
// thread only.
class Balloon;
class QLineEdit;
class QString;
class QWidget;

class ConnectFailureNote {
public:
  // The note is a child of `window`, as hostBox is, which must outlive this object.
  ConnectFailureNote(QWidget* window, QLineEdit* hostBox);

  // A new attempt starts: the note goes, the tooltip stays.
  void Hide();
  // The text as plain text, whatever it holds.
  void Show(const QString& why);
  // A connect succeeded: nothing of an earlier failure stays.
  void Clear();

private:
  QLineEdit* hostBox_;
  Balloon* balloon_;
};
