#pragma once
// Reads the activity log as its reader sees it, telling marked characters from text.
#include <QString>

#include <string_view>

class QPlainTextEdit;

// The log's text, lines joined by '\n', with each character the log marks written as
// ⟦name⟧ (the log draws marks in inverted colours, which no text has), and without the
// isolates the log puts around quoted text.
[[nodiscard]] QString WithMarks(const QPlainTextEdit& log);

// How WithMarks writes the marked character of that name: Mark("CR") is "⟦CR⟧".
[[nodiscard]] std::string Mark(std::string_view name);
