#pragma once
// The activity log box (Memo1): a plain text box without scroll bars that wraps long lines
// at its width. The user may type into it; the program only ever appends. It keeps at most
// the newest MaxLines of the lines it appended, in at most MaxCharacters, each run of marks
// counted as MarkRunCharacters more: when either would not fit, the oldest tenth of it goes,
// so that no stream of lines exhausts memory.
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <cstddef>

#include "common/core/line_batch.h"

class QTextBlock;

class ActivityLog : public QPlainTextEdit {
  Q_OBJECT
public:
  static constexpr int MaxLines = 100'000;
  // In UTF-16 code units, so 32 MiB: room for 4,096 lines cut to LineBatch::ShownBytes, and
  // for 100,000 lines of 160 characters each.
  static constexpr std::size_t MaxCharacters = 16 * 1024 * 1024;
  // What a run of marks costs the document beyond its characters, in characters: the
  // fragments of its text and of the text after it, with their formats, hold about 160
  // bytes. Lines of a letter and a mark by turns took the log to five times the memory of
  // plain lines when runs counted only their characters.
  static constexpr std::size_t MarkRunCharacters = 80;
  // A mark costs the log a few hundred nanoseconds, ten times a character of text, and a run
  // of marks an insertion and a format of its own and then one for the text after it, three
  // microseconds for both, as much as MarkRunCost marks; a delivery of a megabyte of marked
  // lines would stop the window for half a second. So one call of AppendLines spends at
  // most MarksPerDelivery on marks, about fifteen milliseconds' worth, whatever its lines
  // hold: one for each mark and MarkRunCost more for each run of them. Marked characters
  // beyond show as U+FFFD, which cannot disguise anything either.
  static constexpr std::size_t MarksPerDelivery = 32'768;
  static constexpr std::size_t MarkRunCost = 6;

  explicit ActivityLog(QWidget* parent = nullptr);

  // Appends the lines (UTF-8, one log line each) in one edit and brings the last line into
  // view, even when the user had scrolled up. The characters marked_text.h names show as
  // their names, in colours no text has, within MarksPerDelivery, as does the number
  // of bytes a line lost to its batch's cut; in a line with text written right to left, what
  // stands between quotes is laid out apart from the rest. Window thread only.
  void AppendLines(const LineBatch& lines);

protected:
  // A copy or a drag of the selection as plain text, the lines as they arrived: each marked
  // character as itself, the mark of a cut line as "[+N bytes not shown]", and nothing of
  // what the log put in for its layout.
  QMimeData* createMimeDataFromSelection() const override;
  // A triple-click selects one log line, without its line end; dragging on, or a
  // shift-click, selects whole lines from it.
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

private:
  // The log line that holds the position, from its start to its end, without its line end.
  [[nodiscard]] QTextCursor LineAt(int position) const;
  void SelectLinesTo(QPoint at);

  // Drops the oldest lines so that `lines` more, of `bytes` of UTF-8, fit within MaxLines
  // and MaxCharacters.
  void MakeRoomFor(std::size_t lines, std::size_t bytes);
  [[nodiscard]] bool Fits(std::size_t lines, std::size_t bytes) const;
  [[nodiscard]] static std::size_t Shortfall(std::size_t have, std::size_t keep);
  // The characters of the document and MarkRunCharacters for each of its runs of marks.
  [[nodiscard]] std::size_t Weight() const;
  // What `count` gives for each paragraph, added up.
  [[nodiscard]] std::size_t SumOverParagraphs(std::size_t (*count)(const QTextBlock&)) const;
  // Drops whole paragraphs from the top that hold at least `lines` lines and `weight` of
  // Weight (all when they hold less); the number of lines dropped.
  std::size_t DropOldest(std::size_t lines, std::size_t weight);

  // The lines appended and not yet dropped, and the runs of marks among them; counted again
  // once the user has edited the log.
  std::size_t lines_ = 0;
  std::size_t markRuns_ = 0;
  // The length the log's own edits left, by which it tells that the user edited it since.
  int characters_ = 0;
  bool edited_ = false;
  // Since the last double-click and where it was, to tell a triple-click.
  QElapsedTimer doubleClick_;
  QPoint doubleClickAt_;
  // The line a triple-click selected, while a drag or a shift-click may extend from it.
  QTextCursor tripleClicked_;
};
