#pragma once
// Reads the activity log as its reader sees it, telling marked characters from text.
#include <QString>

#include <string>
#include <string_view>
#include <vector>

class QPlainTextEdit;

// The log's text, lines joined by '\n', with each character the log marks written as
// ⟦name⟧ (the log draws marks in inverted colours, which no text has), and without the
// isolates the log puts around quoted text.
[[nodiscard]] QString WithMarks(const QPlainTextEdit& log);

// What a user reads of the log: WithMarks, as UTF-8.
[[nodiscard]] std::string ReadableText(const QPlainTextEdit& log);

// How WithMarks writes the marked character of that name: Mark("CR") is "⟦CR⟧".
[[nodiscard]] std::string Mark(std::string_view name);

// Where the log draws things, once it has drawn itself (each call draws it again).
struct DrawnRow {
  QString text;
  bool beginsLine;  // at a paragraph's start or after a line separator
  qreal x;
  qreal right;      // where the row's room ends
  qreal textRight;  // where its text ends
};
[[nodiscard]] std::vector<DrawnRow> DrawnRows(QPlainTextEdit& log);

// Each log line that fits on one row, as its text without the log's isolates, and the place
// of each of its characters' glyphs (-1 where it has none).
struct DrawnLine {
  QString text;
  std::vector<qreal> places;
};
[[nodiscard]] std::vector<DrawnLine> DrawnLines(QPlainTextEdit& log);
