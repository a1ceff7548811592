#include "common/ui/hanging_rows_layout.h"

#include <QFontMetrics>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// The plain text layout puts every row at the document's margin, as wide as the margins on
// both sides leave, less the room for a separator sign (a ↵ in the font of the paragraph's
// end) where the text option asks for it. That room and a margin this much wider than
// Margin are what a continuation row moves right by; a first row moves left to Margin and
// gives up as much at its end.
constexpr qreal ExtraMargin = 4;

qreal Indent(const QTextBlock& block) {
  return 2 * ExtraMargin + QFontMetrics(block.charFormat().font()).horizontalAdvance(QChar(0x21B5));
}

}  // namespace

HangingRowsLayout::HangingRowsLayout(QTextDocument* document) : QPlainTextDocumentLayout(document) {
  document->setDocumentMargin(Margin + ExtraMargin);
  QTextOption option = document->defaultTextOption();
  option.setFlags(option.flags() | QTextOption::AddSpaceForLineAndParagraphSeparators);
  document->setDefaultTextOption(option);
}

QRectF HangingRowsLayout::blockBoundingRect(const QTextBlock& block) const {
  const QRectF bounds = QPlainTextDocumentLayout::blockBoundingRect(block);
  PlaceRows(block);
  return bounds;
}

void HangingRowsLayout::PlaceRows(const QTextBlock& block) const {
  QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
  // Rows in their places start at Margin, fresh ones all at the document's margin.
  if (layout == nullptr || layout->lineCount() == 0 ||
      layout->lineAt(0).x() != document()->documentMargin())
    return;
  const QString text = block.text();
  const qreal indent = Indent(block);
  for (int i = 0; i < layout->lineCount(); ++i) {
    QTextLine row = layout->lineAt(i);
    const int start = row.textStart();
    const bool first = start == 0 || text.at(start - 1) == QChar::LineSeparator;
    row.setPosition(QPointF(first ? Margin : Margin + indent, row.y()));
  }
}
