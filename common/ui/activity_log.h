#pragma once
// The activity log box (Memo1): a plain text box without scroll bars that wraps long lines
// at its width. The user may type into it; the program only ever appends.
#include <QPlainTextEdit>

class ActivityLog : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit ActivityLog(QWidget* parent = nullptr);

  // Appends one line (UTF-8) and brings the last line into view, even when the user had
  // scrolled up. Window thread only.
  void AppendLine(const std::string& line);
};
