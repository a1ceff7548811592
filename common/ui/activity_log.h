#pragma once
// The activity log box (Memo1): a plain text box without scroll bars that wraps long lines
// at its width. The user may type into it; the program only ever appends. It keeps at most
// the newest MaxLines of the lines it appended: when they would not fit, the oldest tenth
// goes, so that no stream of lines exhausts memory.
#include <QPlainTextEdit>

#include <cstddef>

#include "line_batch.h"

class ActivityLog : public QPlainTextEdit {
  Q_OBJECT
public:
  static constexpr int MaxLines = 100'000;

  explicit ActivityLog(QWidget* parent = nullptr);

  // Appends the lines (UTF-8, one log line each) in one edit and brings the last line into
  // view, even when the user had scrolled up. The characters marked_text.h names show as
  // their names, in colours no text has; in a line with text written right to left, what
  // stands between quotes is laid out apart from the rest. Window thread only.
  void AppendLines(const LineBatch& lines);

protected:
  // A copy or a drag of the selection as plain text, the lines as they were appended, with
  // marked characters as their names.
  QMimeData* createMimeDataFromSelection() const override;

private:
  // Drops the oldest lines so that `lines` more fit within MaxLines.
  void MakeRoomFor(std::size_t lines);
  [[nodiscard]] std::size_t CountLines() const;
  // Drops whole paragraphs from the top that hold at least `lines` lines (all when they hold
  // fewer); the number of lines dropped.
  std::size_t DropOldest(std::size_t lines);

  // The lines appended and not yet dropped; counted again once the user has edited the log.
  std::size_t lines_ = 0;
  // The length the log's own edits left, by which it tells that the user edited it since.
  int characters_ = 0;
  bool edited_ = false;
};
