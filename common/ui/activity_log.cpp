#include "activity_log.h"

#include <QScrollBar>

namespace {

// Qt starts a new line at these as well as at the control bytes that Visible() escapes;
// a peer must not be able to forge a log line with them either.
QString OneLine(QString text) {
  text.replace(QChar(QChar::LineSeparator), QStringLiteral("\\u2028"));
  text.replace(QChar(QChar::ParagraphSeparator), QStringLiteral("\\u2029"));
  text.replace(QChar(0x85), QStringLiteral("\\u0085"));
  return text;
}

// Laying out a run of text with nowhere to wrap it takes time that grows with the square of
// its length (a megabyte-long line from a peer would stop the window for a minute), so an
// invisible break opportunity goes into every long run.
QString Breakable(const QString& text) {
  constexpr qsizetype LongestRun = 1024;
  QString result;
  qsizetype run = 0;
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

}  // namespace

ActivityLog::ActivityLog(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void ActivityLog::AppendLine(const std::string& line) {
  setUpdatesEnabled(false);
  appendPlainText(Breakable(OneLine(QString::fromUtf8(line.data(), qsizetype(line.size())))));
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  setUpdatesEnabled(true);
}
