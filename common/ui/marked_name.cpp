/*
 * Turns a name into display text piece by piece, as MarkedPieces splits it. Each piece is
 * bracketed if marked, measured against the room left, then escaped or set in bold for the chosen
 * form.
 */
#include "common/ui/marked_name.h"

#include "common/core/marked_text.h"

namespace {

QString Isolated(const QString& text) {
  return QChar(0x2068) + text + QChar(0x2069);  // FSI, PDI
}

// The first `room` characters of text, never half a surrogate pair.
QString Cut(QString text, qsizetype room) {
  text.truncate(room);
  if (!text.isEmpty() && text.back().isHighSurrogate()) text.chop(1);
  return text;
}

QString Escaped(const QString& text, NameForm form) {
  return form == NameForm::Markup ? text.toHtmlEscaped() : text;
}

QString Finished(const QString& shown, NameForm form) {
  return form == NameForm::Markup ? Isolated(shown) : shown;
}

}  // namespace

QString MarkedName(std::string_view name, NameForm form) {
  QString shown;
  qsizetype room = MarkedNameLength;
  for (const TextPiece& piece : MarkedPieces(name.substr(0, MarkedNameBytes))) {
    const QString text = QString::fromUtf8(piece.text.data(), qsizetype(piece.text.size()));
    const QString drawn = piece.marked ? "[" + text + "]" : text;
    // Measured before escaping, so "&" costs one character even where it becomes "&amp;". With
    // room for 3, a plain "abcdef" ends as "abc…", while a marked "[LF]" is left out and only "…"
    // follows.
    if (drawn.size() > room) {
      if (!piece.marked) shown += Escaped(Cut(drawn, room), form);
      return Finished(shown + QStringLiteral("…"), form);
    }
    room -= drawn.size();
    shown +=
        piece.marked && form == NameForm::Markup ? "<b>" + drawn + "</b>" : Escaped(drawn, form);
  }
  return Finished(shown, form);
}

QString TooltipMarkup(const QString& markup) {
  return QStringLiteral("<p style='white-space:pre'>") + markup + QStringLiteral("</p>");
}
