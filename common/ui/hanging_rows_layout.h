#pragma once
// The layout of the log box's document: the plain text box's own, except that a row which
// continues a wrapped log line starts further right than any log line, so that no wrapped
// text stands where a line of the program begins. A log line begins at a paragraph's start
// or after a line separator; every other row continues one. Window thread only, like the
// document it lays out.
#include <QPlainTextDocumentLayout>

class HangingRowsLayout : public QPlainTextDocumentLayout {
public:
  // Where log lines begin, from the box's left edge, as in a plain text box.
  static constexpr qreal Margin = 4;

  // Sets the document's margin and text option so that every row leaves room for the indent.
  explicit HangingRowsLayout(QTextDocument* document);

  // Also puts the rows of a block that was just laid out in their places: the box asks for
  // this before it draws a block, finds a position in it or places the cursor.
  [[nodiscard]] QRectF blockBoundingRect(const QTextBlock& block) const override;

private:
  void PlaceRows(const QTextBlock& block) const;
};
