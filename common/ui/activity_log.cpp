#include "common/ui/activity_log.h"

#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <string_view>

#include "common/core/marked_text.h"
#include "common/ui/hanging_rows_layout.h"

namespace {

// What one line costs the document is mostly the paragraph it opens: lines that arrive
// together share paragraphs, a few at a time, joined by the line separator, which shows as a
// line break (and reads as one) just as a paragraph end does. A peer's own separators are
// marked, never inserted as they are, so each separator in the log is one of ours. The
// paragraph at the end is laid out whole after every delivery, at a cost that grows faster
// than its length, so a paragraph also ends once it holds ParagraphCharacters.
constexpr std::size_t LinesPerParagraph = 16;
constexpr std::size_t ParagraphCharacters = 4096;
constexpr std::string_view LineSeparator = "\u2028";
constexpr std::string_view ParagraphEnd = "\n";

// How many log lines a paragraph holds.
std::size_t LinesIn(const QTextBlock& paragraph) {
  return std::size_t(paragraph.text().count(QChar::LineSeparator)) + 1;
}

// Text in this format is marks, each a name between thin spaces, and nothing else.
constexpr int MarkProperty = QTextFormat::UserProperty;

// How many runs of marks a paragraph holds: fragments of the document in the marks' format.
std::size_t MarkRunsIn(const QTextBlock& paragraph) {
  std::size_t runs = 0;
  for (auto it = paragraph.begin(); !it.atEnd(); ++it)
    runs += it.fragment().charFormat().boolProperty(MarkProperty) ? 1 : 0;
  return runs;
}

// The program puts whatever it did not write itself (a peer's text, a name, a path, an error
// text) between quotes, ' or ". In a line that holds text written right to left, each stretch
// between quote characters goes between a first-strong isolate and its end, so that its
// direction reaches neither the quotes, nor the digits and stamps around it, nor the next
// line of its paragraph; the quotes stay in their order, left to right. A peer's own isolates
// are marked, so every one in the log is the log's own, and a copy leaves them out.
constexpr std::string_view IsolateStart = "\u2068";  // FSI
constexpr std::string_view IsolateEnd = "\u2069";    // PDI

constexpr QChar Thin(0x2009);

// One edit's worth of log text at a cursor. Plain text is gathered across lines, and marks
// side by side into one run, and each goes in at once, since every insertion costs the
// document more than its characters do; a marked character goes in as its name, between
// thin spaces, in inverted colours, and costs the delivery's MarksPerDelivery one, and
// MarkRunCost more where it starts a run.
class LogWriter {
public:
  LogWriter(QTextCursor& cursor, const QPalette& colours) : cursor_(cursor) {
    mark_.setForeground(colours.base());
    mark_.setBackground(colours.text());
    mark_.setProperty(MarkProperty, true);
  }
  ~LogWriter() { Flush(); }
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Puts in what is still gathered.
  void Flush() {
    FlushPlain();
    FlushMarks();
  }

  // The line, and a mark of the bytes of it that are not shown, if any.
  void Line(std::string_view line, std::size_t hidden) {
    const bool isolated = HasRightToLeft(line);
    if (isolated) Plain(IsolateStart);
    for (const TextPiece& piece : MarkedPieces(line)) {
      if (piece.marked && Mark(piece.text)) continue;
      const std::string_view text = piece.marked ? Replacement : piece.text;
      if (isolated) PlainIsolated(text);
      else Plain(text);
    }
    if (isolated) Plain(IsolateEnd);
    // One to a line at most, so never short of the delivery's bound.
    if (hidden > 0) DrawMark("+" + std::to_string(hidden) + " bytes not shown");
  }
  void Separator(std::string_view separator) { Plain(separator); }
  // At least as many characters as have been written.
  [[nodiscard]] std::size_t Written() const { return written_; }
  // The runs of marks written, each a fragment of the document in the marks' format.
  [[nodiscard]] std::size_t MarkRuns() const { return markRuns_; }

private:
  void Plain(std::string_view text) {
    FlushMarks();
    plain_.append(text.data(), qsizetype(text.size()));
    written_ += text.size();
  }
  // Text of a line with right-to-left text: each stretch between quotes isolated.
  void PlainIsolated(std::string_view text) {
    for (std::size_t quote = text.find_first_of("'\""); quote != std::string_view::npos;
         quote = text.find_first_of("'\"")) {
      Plain(text.substr(0, quote));
      Plain(IsolateEnd);
      Plain(text.substr(quote, 1));
      Plain(IsolateStart);
      text.remove_prefix(quote + 1);
    }
    Plain(text);
  }
  // False, drawing nothing, where the mark would take the delivery past its bound.
  bool Mark(std::string_view name) {
    const std::size_t cost = marks_.isEmpty() ? 1 + ActivityLog::MarkRunCost : 1;
    if (ActivityLog::MarksPerDelivery - spent_ < cost) return false;
    spent_ += cost;
    DrawMark(name);
    return true;
  }
  void DrawMark(std::string_view name) {
    FlushPlain();
    marks_ += Thin;
    marks_ += QLatin1StringView(name.data(), qsizetype(name.size()));
    marks_ += Thin;
    written_ += name.size() + 2;
  }
  void FlushPlain() {
    if (plain_.isEmpty()) return;
    cursor_.insertText(QString::fromUtf8(plain_), QTextCharFormat());
    plain_.clear();
  }
  void FlushMarks() {
    if (marks_.isEmpty()) return;
    cursor_.insertText(marks_, mark_);
    marks_.clear();
    ++markRuns_;
  }

  QTextCursor& cursor_;
  QTextCharFormat mark_;
  QByteArray plain_;
  QString marks_;
  std::size_t spent_ = 0;  // of the delivery's MarksPerDelivery
  std::size_t markRuns_ = 0;
  std::size_t written_ = 0;
};

// What a copy holds of a mark: the character it stands for; the mark of a cut line, which
// stands for no character, as its words in brackets.
QString Arrived(const QString& name) {
  const QByteArray latin = name.toLatin1();
  const std::string_view character = MarkedCharacter(std::string_view(latin.data(), latin.size()));
  if (!character.empty()) return QString::fromUtf8(character.data(), qsizetype(character.size()));
  return QLatin1Char('[') + name + QLatin1Char(']');
}

// A peer's own isolates are marked, so every one outside a mark is the log's.
bool PutInByTheLog(QChar c) { return c == QChar(0x2068) || c == QChar(0x2069); }

// The characters of a marks' fragment from `from` to `to`, as they arrived: every mark that
// is selected at all. What is not a mark (typed into the log after one) is taken as it is.
QString ArrivedMarks(const QString& text, qsizetype from, qsizetype to) {
  QString arrived;
  for (qsizetype i = 0; i < to;) {
    const qsizetype close = text[i] == Thin ? text.indexOf(Thin, i + 1) : -1;
    if (close < 0) {
      if (i >= from && !PutInByTheLog(text[i])) arrived += text[i];
      ++i;
      continue;
    }
    if (close >= from) arrived += Arrived(text.mid(i + 1, close - i - 1));
    i = close + 1;
  }
  return arrived;
}

// The log's text from `start` to `end` as it arrived: lines parted by '\n', without the
// isolates the log put in, with marks as what they stand for.
QString ArrivedText(const QTextDocument& document, int start, int end) {
  QString arrived;
  for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
       block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const int from = std::max(start, fragment.position()) - fragment.position();
      const int to = std::min(end, fragment.position() + fragment.length()) - fragment.position();
      if (from >= to) continue;
      if (fragment.charFormat().boolProperty(MarkProperty)) {
        arrived += ArrivedMarks(fragment.text(), from, to);
        continue;
      }
      QString text = fragment.text().mid(from, to - from);
      arrived += text.replace(QChar::LineSeparator, QLatin1Char('\n')).removeIf(PutInByTheLog);
    }
    const int paragraphEnd = block.position() + block.length() - 1;
    if (paragraphEnd >= start && paragraphEnd < end) arrived += QLatin1Char('\n');
  }
  return arrived;
}

}  // namespace

// Editable, without scroll bars, lines only appended: kept on purpose, with who relies on
// it: docs/compatibility.md.
ActivityLog::ActivityLog(QWidget* parent) : QPlainTextEdit(parent) {
  // A text that wraps must never show a row where a log line of the program would begin.
  auto* text = new QTextDocument(this);
  text->setDocumentLayout(new HangingRowsLayout(text));
  setDocument(text);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // A run with no blank wraps where the width ends. Finding that a row has no word boundary
  // costs a look to the end of the run, for each of its rows, but no run of a log line is
  // longer than LineBatch::ShownBytes, which a narrow box lays out in milliseconds.
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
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
  const QTextCursor selection = textCursor();
  auto* data = new QMimeData;
  data->setText(ArrivedText(*document(), selection.selectionStart(), selection.selectionEnd()));
  return data;
}

// Qt's triple-click takes the whole paragraph, which here is up to 16 log lines: the log
// takes one line instead, and a drag or a shift-click from there takes whole lines too. The
// text control does its own selecting first, so that its state stays its own; the log then
// puts its selection in place of the control's.
void ActivityLog::mouseDoubleClickEvent(QMouseEvent* event) {
  QPlainTextEdit::mouseDoubleClickEvent(event);
  doubleClick_.start();
  doubleClickAt_ = event->position().toPoint();
}

void ActivityLog::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const bool third = event->button() == Qt::LeftButton && doubleClick_.isValid() &&
                     !doubleClick_.hasExpired(QApplication::doubleClickInterval()) &&
                     (at - doubleClickAt_).manhattanLength() < QApplication::startDragDistance();
  doubleClick_.invalidate();
  const bool extends = event->button() == Qt::LeftButton &&
                       event->modifiers() == Qt::ShiftModifier && !tripleClicked_.isNull();
  QPlainTextEdit::mousePressEvent(event);
  if (third) tripleClicked_ = LineAt(cursorForPosition(at).position());
  else if (!extends) tripleClicked_ = QTextCursor();
  if (third || extends) SelectLinesTo(at);
}

void ActivityLog::mouseMoveEvent(QMouseEvent* event) {
  QPlainTextEdit::mouseMoveEvent(event);
  if ((event->buttons() & Qt::LeftButton) && !tripleClicked_.isNull())
    SelectLinesTo(event->position().toPoint());
}

QTextCursor ActivityLog::LineAt(int position) const {
  const QTextBlock paragraph = document()->findBlock(position);
  const QString text = paragraph.text();
  const qsizetype offset = position - paragraph.position();
  const qsizetype start = offset == 0 ? 0 : text.lastIndexOf(QChar::LineSeparator, offset - 1) + 1;
  qsizetype end = text.indexOf(QChar::LineSeparator, offset);
  if (end < 0) end = text.size();
  QTextCursor line(document());
  line.setPosition(paragraph.position() + int(start));
  line.setPosition(paragraph.position() + int(end), QTextCursor::KeepAnchor);
  return line;
}

// From the triple-clicked line to the whole line at `at`, whichever comes first.
void ActivityLog::SelectLinesTo(QPoint at) {
  const QTextCursor target = LineAt(cursorForPosition(at).position());
  QTextCursor lines(document());
  if (target.selectionStart() >= tripleClicked_.selectionStart()) {
    lines.setPosition(tripleClicked_.selectionStart());
    lines.setPosition(target.selectionEnd(), QTextCursor::KeepAnchor);
  } else {
    lines.setPosition(tripleClicked_.selectionEnd());
    lines.setPosition(target.selectionStart(), QTextCursor::KeepAnchor);
  }
  setTextCursor(lines);
}

void ActivityLog::AppendLines(const LineBatch& lines) {
  setUpdatesEnabled(false);
  edited_ = edited_ || document()->characterCount() != characters_;
  MakeRoomFor(lines.Size(), lines.Bytes());
  const bool first = document()->isEmpty();
  QTextCursor cursor(document());
  cursor.beginEditBlock();
  cursor.movePosition(QTextCursor::End);
  {
    LogWriter writer(cursor, palette());
    std::size_t paragraphLines = 0;
    std::size_t paragraphStart = 0;
    for (std::size_t i = 0; i < lines.Size(); ++i) {
      if (i == 0 || paragraphLines == LinesPerParagraph ||
          writer.Written() - paragraphStart >= ParagraphCharacters) {
        if (i > 0 || !first) writer.Separator(ParagraphEnd);
        paragraphLines = 0;
        paragraphStart = writer.Written();
      } else {
        writer.Separator(LineSeparator);
      }
      writer.Line(lines[i], lines.Hidden(i));
      ++paragraphLines;
    }
    writer.Flush();
    markRuns_ += writer.MarkRuns();
  }
  cursor.endEditBlock();
  lines_ += lines.Size();
  characters_ = document()->characterCount();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  setUpdatesEnabled(true);
}

// The document would drop its oldest paragraphs itself, but it moves a cursor over them one
// by one, laying each out on the way, and then copies all the text it keeps. So the log makes
// the room itself, a tenth of its lines or of its budget of characters at a time, in one
// removal that lays out nothing. `bytes` of UTF-8 are never more characters than that. When
// the oldest go is kept on purpose (docs/compatibility.md).
void ActivityLog::MakeRoomFor(std::size_t lines, std::size_t bytes) {
  if (Fits(lines, bytes)) return;
  // The user may have deleted lines: then what is there is counted before any is dropped.
  if (edited_) {
    lines_ = SumOverParagraphs(LinesIn);
    markRuns_ = SumOverParagraphs(MarkRunsIn);
  }
  edited_ = false;
  if (Fits(lines, bytes)) return;
  lines_ -= DropOldest(Shortfall(lines_ + lines, MaxLines - MaxLines / 10),
                       Shortfall(Weight() + bytes, MaxCharacters - MaxCharacters / 10));
}

bool ActivityLog::Fits(std::size_t lines, std::size_t bytes) const {
  return lines_ + lines <= std::size_t(MaxLines) && Weight() + bytes <= MaxCharacters;
}

std::size_t ActivityLog::Shortfall(std::size_t have, std::size_t keep) {
  return have > keep ? have - keep : 0;
}

std::size_t ActivityLog::Weight() const {
  return std::size_t(document()->characterCount()) + markRuns_ * MarkRunCharacters;
}

std::size_t ActivityLog::SumOverParagraphs(std::size_t (*count)(const QTextBlock&)) const {
  std::size_t sum = 0;
  for (QTextBlock paragraph = document()->firstBlock(); paragraph.isValid();
       paragraph = paragraph.next())
    sum += count(paragraph);
  return sum;
}

std::size_t ActivityLog::DropOldest(std::size_t lines, std::size_t weight) {
  std::size_t dropped = 0;
  std::size_t droppedWeight = 0;
  std::size_t droppedRuns = 0;
  QTextBlock kept = document()->firstBlock();
  for (; kept.isValid() && (dropped < lines || droppedWeight < weight); kept = kept.next()) {
    const std::size_t runs = MarkRunsIn(kept);
    dropped += LinesIn(kept);
    droppedRuns += runs;
    droppedWeight += std::size_t(kept.length()) + runs * MarkRunCharacters;
  }
  QTextCursor oldest(document());
  if (kept.isValid()) oldest.setPosition(kept.position(), QTextCursor::KeepAnchor);
  else oldest.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  oldest.removeSelectedText();
  markRuns_ -= std::min(markRuns_, droppedRuns);
  return dropped;
}
