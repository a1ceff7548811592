#include "activity_log.h"

#include <QScrollBar>
#include <QTextCursor>

#include "marked_text.h"

namespace {

// Laying out a run of text with nowhere to wrap it takes time that grows with the square of
// its length (a megabyte-long line from a peer would stop the window for a minute), so an
// invisible break opportunity goes into every long run. `run` carries the length of the run
// from one piece of a line to the next.
QString Breakable(const QString& text, qsizetype& run) {
  constexpr qsizetype LongestRun = 1024;
  QString result;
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

// Inverted colours, which no text can take on: a marked character stands out as what it is.
QTextCharFormat MarkFormat(const QPalette& colours) {
  QTextCharFormat format;
  format.setForeground(colours.base());
  format.setBackground(colours.text());
  return format;
}

// Appends one line (UTF-8) at the cursor, with the characters that marked_text.h names drawn
// as their names, each between thin spaces so that neighbours stay apart. Runs side by side
// go in at once: every insertion costs the document more than its characters do.
void InsertLine(QTextCursor& cursor, std::string_view line, const QPalette& colours) {
  const QTextCharFormat mark = MarkFormat(colours);
  const QString thin(QChar(0x2009));
  qsizetype run = 0;
  QByteArray plain;
  const auto insertPlain = [&] {
    if (plain.isEmpty()) return;
    cursor.insertText(Breakable(QString::fromUtf8(plain), run), QTextCharFormat());
    plain.clear();
  };
  for (const TextPiece& piece : MarkedPieces(line)) {
    if (!piece.marked) {
      plain.append(piece.text.data(), qsizetype(piece.text.size()));
      continue;
    }
    insertPlain();
    const QString name = QString::fromLatin1(piece.text.data(), qsizetype(piece.text.size()));
    cursor.insertText(Breakable(thin + name + thin, run), mark);
  }
  insertPlain();
}

}  // namespace

ActivityLog::ActivityLog(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Every line is the program's own, written left to right; a peer's right-to-left text
  // inside one must not turn the whole line around, stamp included.
  QTextOption option = document()->defaultTextOption();
  option.setTextDirection(Qt::LeftToRight);
  document()->setDefaultTextOption(option);
}

void ActivityLog::AppendLine(const std::string& line) {
  setUpdatesEnabled(false);
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  if (!document()->isEmpty()) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
  InsertLine(cursor, line, palette());
  cursor.endEditBlock();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  setUpdatesEnabled(true);
}
