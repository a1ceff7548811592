#include "activity_log.h"

#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <string_view>

#include "hanging_rows_layout.h"
#include "marked_text.h"

namespace {

// Laying out a run of text with nowhere to wrap it takes time that grows with the square of
// its length (a megabyte-long line from a peer would stop the window for a minute), so an
// invisible break opportunity goes into every long run. `run` carries the length of the run
// from one piece of text to the next.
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

// What one line costs the document is mostly the paragraph it opens: lines that arrive
// together share paragraphs, a few at a time, joined by the line separator, which shows as a
// line break (and reads as one) just as a paragraph end does. A peer's own separators are
// marked, never inserted as they are, so each separator in the log is one of ours.
constexpr std::size_t LinesPerParagraph = 16;
constexpr std::string_view LineSeparator = "\u2028";
constexpr std::string_view ParagraphEnd = "\n";

// How many log lines a paragraph holds.
std::size_t LinesIn(const QTextBlock& paragraph) {
  return std::size_t(paragraph.text().count(QChar::LineSeparator)) + 1;
}

// The program puts whatever it did not write itself (a peer's text, a name, a path, an error
// text) between quotes, ' or ". In a line that holds text written right to left, each stretch
// between quote characters goes between a first-strong isolate and its end, so that its
// direction reaches neither the quotes, nor the digits and stamps around it, nor the next
// line of its paragraph; the quotes stay in their order, left to right. A peer's own isolates
// are marked, so every one in the log is the log's own, and a copy leaves them out.
constexpr std::string_view IsolateStart = "\u2068";  // FSI
constexpr std::string_view IsolateEnd = "\u2069";    // PDI

void AppendIsolated(QByteArray& plain, std::string_view text) {
  for (std::size_t quote = text.find_first_of("'\""); quote != std::string_view::npos;
       quote = text.find_first_of("'\"")) {
    plain.append(text.data(), qsizetype(quote));
    plain.append(IsolateEnd.data(), qsizetype(IsolateEnd.size()));
    plain.append(text[quote]);
    plain.append(IsolateStart.data(), qsizetype(IsolateStart.size()));
    text.remove_prefix(quote + 1);
  }
  plain.append(text.data(), qsizetype(text.size()));
}

// One edit's worth of log text at a cursor. Plain text is gathered across lines and goes in
// at once, since every insertion costs the document more than its characters do; a marked
// character goes in as its name, between thin spaces, in inverted colours.
class LogWriter {
public:
  LogWriter(QTextCursor& cursor, const QPalette& colours) : cursor_(cursor) {
    mark_.setForeground(colours.base());
    mark_.setBackground(colours.text());
  }
  ~LogWriter() { Flush(); }
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  void Line(std::string_view line) {
    const bool isolated = HasRightToLeft(line);
    if (isolated) plain_.append(IsolateStart.data(), qsizetype(IsolateStart.size()));
    for (const TextPiece& piece : MarkedPieces(line)) {
      if (!piece.marked) {
        if (isolated) AppendIsolated(plain_, piece.text);
        else plain_.append(piece.text.data(), qsizetype(piece.text.size()));
        continue;
      }
      Flush();
      const QString name = QString::fromLatin1(piece.text.data(), qsizetype(piece.text.size()));
      const QString thin(QChar(0x2009));
      cursor_.insertText(Breakable(thin + name + thin, run_), mark_);
    }
    if (isolated) plain_.append(IsolateEnd.data(), qsizetype(IsolateEnd.size()));
  }
  void Separator(std::string_view separator) {
    plain_.append(separator.data(), qsizetype(separator.size()));
  }

private:
  void Flush() {
    if (plain_.isEmpty()) return;
    cursor_.insertText(Breakable(QString::fromUtf8(plain_), run_), QTextCharFormat());
    plain_.clear();
  }

  QTextCursor& cursor_;
  QTextCharFormat mark_;
  QByteArray plain_;
  qsizetype run_ = 0;
};

}  // namespace

ActivityLog::ActivityLog(QWidget* parent) : QPlainTextEdit(parent) {
  // A text that wraps must never show a row where a log line of the program would begin.
  auto* text = new QTextDocument(this);
  text->setDocumentLayout(new HangingRowsLayout(text));
  setDocument(text);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Every line is the program's own, written left to right; a peer's right-to-left text
  // inside one must not turn the whole line around, stamp included.
  QTextOption option = document()->defaultTextOption();
  option.setTextDirection(Qt::LeftToRight);
  document()->setDefaultTextOption(option);
  // Never reached by the lines of the program, which hold no more paragraphs than lines; it
  // bounds what the user types, and it also turns off the undo history, which would keep
  // every appended line a second time.
  setMaximumBlockCount(MaxLines);
  characters_ = document()->characterCount();
}

QMimeData* ActivityLog::createMimeDataFromSelection() const {
  // Only the characters of the lines themselves: without the isolates and the invisible
  // break opportunities that the log put in, which a peer's own never are (those are marked).
  QString text = textCursor().selection().toPlainText();
  text.remove(QRegularExpression(QStringLiteral("[\\x{200B}\\x{2066}-\\x{2069}]")));
  auto* data = new QMimeData;
  data->setText(text);
  return data;
}

void ActivityLog::AppendLines(const LineBatch& lines) {
  setUpdatesEnabled(false);
  edited_ = edited_ || document()->characterCount() != characters_;
  MakeRoomFor(lines.Size());
  const bool first = document()->isEmpty();
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  {
    LogWriter writer(cursor, palette());
    for (std::size_t i = 0; i < lines.Size(); ++i) {
      if (i % LinesPerParagraph == 0) {
        if (i > 0 || !first) writer.Separator(ParagraphEnd);
      } else {
        writer.Separator(LineSeparator);
      }
      writer.Line(lines[i]);
    }
  }
  cursor.endEditBlock();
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
  for (QTextBlock paragraph = document()->firstBlock(); paragraph.isValid();
       paragraph = paragraph.next())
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
