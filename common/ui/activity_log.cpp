#include "activity_log.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Qt starts a new line at these as well as at the control bytes that Visible() escapes;
// a peer must not be able to forge a log line with them either.
QString OneLine(QString text) {
  text.replace(QChar(QChar::LineSeparator), QStringLiteral("\\u2028"));
  text.replace(QChar(QChar::ParagraphSeparator), QStringLiteral("\\u2029"));
  text.replace(QChar(0x85), QStringLiteral("\\u0085"));
  return text;
}

// Laying out a run of text with nowhere to wrap it takes time that grows with the square of
// its length (a megabyte-long line from a peer would stop the window for a minute), so an
// invisible break opportunity goes into every long run.
QString Breakable(const QString& text) {
  constexpr qsizetype LongestRun = 1024;
  QString result;
  qsizetype run = 0;
  for (const QChar c : text) {
    run = c.isSpace() ? 0 : run + 1;
    if (run > LongestRun) {
      result += QChar(0x200B);
      run = 1;
    }
    result += c;
  }
  return result;
}

// What one line costs the document is mostly the paragraph it opens: lines that arrive
// together share paragraphs, a few at a time, joined by the line separator, which shows as a
// line break (and reads as one) just as a paragraph end does. A peer's own separators are
// escaped by OneLine, so each separator here is one of ours.
constexpr std::size_t LinesPerParagraph = 16;

// How many log lines a paragraph holds.
std::size_t LinesIn(const QTextBlock& paragraph) {
  return std::size_t(paragraph.text().count(QChar::LineSeparator)) + 1;
}

}  // namespace

void LineBatch::Add(std::string_view line) {
  text_ += line;
  ends_.push_back(text_.size());
}

void LineBatch::Clear() {
  text_.clear();
  ends_.clear();
}

std::string_view LineBatch::operator[](std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(text_).substr(begin, ends_[i] - begin);
}

ActivityLog::ActivityLog(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Never reached by the lines of the program, which hold no more paragraphs than lines; it
  // bounds what the user types, and it also turns off the undo history, which would keep
  // every appended line a second time.
  setMaximumBlockCount(MaxLines);
  characters_ = document()->characterCount();
}

void ActivityLog::AppendLines(const LineBatch& lines) {
  QString text;
  for (std::size_t i = 0; i < lines.Size(); ++i) {
    if (i > 0) text += i % LinesPerParagraph == 0 ? QChar(u'\n') : QChar(QChar::LineSeparator);
    text += Breakable(OneLine(QString::fromUtf8(lines[i].data(), qsizetype(lines[i].size()))));
  }
  setUpdatesEnabled(false);
  edited_ = edited_ || document()->characterCount() != characters_;
  MakeRoomFor(lines.Size());
  appendPlainText(text);
  lines_ += lines.Size();
  characters_ = document()->characterCount();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  setUpdatesEnabled(true);
}

// The document would drop its oldest paragraphs itself, but it moves a cursor over them one
// by one, laying each out on the way, and then copies all the text it keeps. So the log makes
// the room itself, a tenth of its lines at a time, in one removal that lays out nothing.
void ActivityLog::MakeRoomFor(std::size_t lines) {
  if (lines_ + lines <= std::size_t(MaxLines)) return;
  // The user may have deleted lines: then what is there is counted before any is dropped.
  if (edited_) lines_ = CountLines();
  edited_ = false;
  if (lines_ + lines <= std::size_t(MaxLines)) return;
  lines_ -= DropOldest(lines_ + lines - std::size_t(MaxLines - MaxLines / 10));
}

std::size_t ActivityLog::CountLines() const {
  std::size_t count = 0;
  for (QTextBlock paragraph = document()->firstBlock(); paragraph.isValid(); paragraph = paragraph.next())
    count += LinesIn(paragraph);
  return count;
}

std::size_t ActivityLog::DropOldest(std::size_t lines) {
  std::size_t dropped = 0;
  QTextBlock kept = document()->firstBlock();
  for (; kept.isValid() && dropped < lines; kept = kept.next()) dropped += LinesIn(kept);
  QTextCursor oldest(document());
  if (kept.isValid()) oldest.setPosition(kept.position(), QTextCursor::KeepAnchor);
  else oldest.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  oldest.removeSelectedText();
  return dropped;
}
