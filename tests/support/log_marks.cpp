#include "log_marks.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBlock>

#include <string>

namespace {

// A marked character is drawn as its name between thin spaces; marks side by side share one
// fragment of text.
QString MarksOf(const QString& fragment) {
  QString marks;
  for (const QString& name : fragment.split(QChar(0x2009), Qt::SkipEmptyParts))
    marks += QStringLiteral("⟦") + name + QStringLiteral("⟧");
  return marks;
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
                         .remove(QRegularExpression(QStringLiteral("[\\x{2066}-\\x{2069}]")));
  }
  return text;
}

}  // namespace

QString WithMarks(const QPlainTextEdit& log) {
  QStringList lines;
  for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next())
    lines.push_back(BlockWithMarks(block));
  return lines.join(QLatin1Char('\n'));
}

std::string Mark(std::string_view name) { return "⟦" + std::string(name) + "⟧"; }
