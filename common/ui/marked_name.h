#pragma once
// A name from a peer or from the file system as the windows show it outside the log, in a
// tooltip, a notice or to assistive tools: marked as the log marks it (marked_text.h), so
// that what could break or reorder it, or hide in it, shows by its name in brackets, and cut
// to MarkedNameLength characters. `name` is UTF-8 as far as it is valid. Thread-safe.
#include <QString>

#include <cstddef>
#include <string_view>

inline constexpr qsizetype MarkedNameLength = 200;
// Enough of a name for MarkedNameLength characters and one more, which a UTF-8 character of
// at most four bytes, or a broken byte shown as one, always leaves.
inline constexpr std::size_t MarkedNameBytes = 4 * std::size_t(MarkedNameLength) + 1;

enum class NameForm {
  // Rich text: the rest escaped, the marks in bold, which escaped text can never be, and
  // isolated, so that it cannot reorder the text around it.
  Markup,
  // Plain text, for assistive tools.
  Plain,
};

// The name as `form` shows it: "a[LF]b", and "…" after the first MarkedNameLength
// characters of a longer one; a mark shows whole or not at all.
[[nodiscard]] QString MarkedName(std::string_view name, NameForm form);

// Markup as a tooltip shows it: taken for markup whatever it holds, and on one row, as Qt
// wraps rich text in a tooltip to a narrow column otherwise.
[[nodiscard]] QString TooltipMarkup(const QString& markup);
