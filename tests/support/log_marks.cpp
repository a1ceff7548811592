/*
 * Turns the log's document back into text that a test can compare, and reads positions from its
 * layout. Marks are told by their format, a fragment with a background brush, and not by their
 * characters. The text functions read the document alone, while the row and glyph functions first
 * render the widget, since they need a finished layout.
 */
#include "tests/support/log_marks.h"

#include <QCoreApplication>
#include <QGlyphRun>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include <string>

namespace {

// A marked character is drawn as its name between thin spaces; marks side by side share one
// fragment of text.
QString MarksOf(const QString& fragment) {
  QString marks;
  // Two marks side by side, CR and LF each between thin spaces, split into "CR" and "LF" with the
  // empty parts skipped, and give "⟦CR⟧⟦LF⟧".
  for (const QString& name : fragment.split(QChar(0x2009), Qt::SkipEmptyParts))
    marks += QStringLiteral("⟦") + name + QStringLiteral("⟧");
  return marks;
}

bool IsIsolate(QChar c) { return c >= QChar(0x2066) && c <= QChar(0x2069); }

void Draw(QPlainTextEdit& log) {
  // Pending events are handled before the render, so that the layout read afterwards reflects
  // them.
  QCoreApplication::processEvents();
  (void)log.grab();
}

QString BlockWithMarks(const QTextBlock& block) {
  QString text;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    const bool marked = fragment.charFormat().background().style() != Qt::NoBrush;
    // Lines that arrived together share a paragraph, parted by line separators. The log's
    // own isolates take no room on screen; a peer's show marked.
    text += marked ? MarksOf(fragment.text())
                   : QString(fragment.text())
                         .replace(QChar::LineSeparator, QLatin1Char('\n'))
                         .removeIf(IsIsolate);
  }
  return text;
}

}  // namespace

QString WithMarks(const QPlainTextEdit& log) {
  QStringList lines;
  // Blocks are joined by the same '\n' that replaces line separators inside a block, so the result
  // does not tell the two apart.
  for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next())
    lines.push_back(BlockWithMarks(block));
  return lines.join(QLatin1Char('\n'));
}

std::string ReadableText(const QPlainTextEdit& log) { return WithMarks(log).toStdString(); }

std::string Mark(std::string_view name) { return "⟦" + std::string(name) + "⟧"; }

std::vector<DrawnRow> DrawnRows(QPlainTextEdit& log) {
  Draw(log);
  std::vector<DrawnRow> rows;
  for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next()) {
    const QString text = block.text();
    for (int i = 0; i < block.layout()->lineCount(); ++i) {
      const QTextLine row = block.layout()->lineAt(i);
      const int start = row.textStart();
      // With "ab cd" wrapped after the space, the second row starts at 3 and the character before
      // it is a space, so it does not begin a line. Testing for 0 first keeps at() from being
      // asked for index -1.
      rows.push_back({text.mid(start, row.textLength()),
                      start == 0 || text.at(start - 1) == QChar::LineSeparator, row.x(),
                      row.x() + row.width(), row.x() + row.naturalTextWidth()});
    }
  }
  return rows;
}

std::vector<DrawnLine> DrawnLines(QPlainTextEdit& log) {
  Draw(log);
  std::vector<DrawnLine> lines;
  for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next()) {
    const QString text = block.text();
    // Each block opens a line even when it is empty; a separator inside it opens another, so "ab",
    // a separator and "c" give two lines with two places and one.
    lines.emplace_back();
    for (int i = 0; i < text.size(); ++i) {
      if (text[i] == QChar::LineSeparator) {
        lines.emplace_back();
        continue;
      }
      // An isolate adds neither text nor place, which keeps both the same length and index.
      if (IsIsolate(text[i])) continue;
      // Asking for one character at a time gives its own glyphs, whose horizontal centre in the
      // block's layout becomes the place.
      const QList<QGlyphRun> runs = block.layout()->glyphRuns(i, 1);
      lines.back().text += text[i];
      lines.back().places.push_back(runs.isEmpty() ? -1 : runs.front().boundingRect().center().x());
    }
  }
  return lines;
}
