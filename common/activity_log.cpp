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

}  // namespace

ActivityLog::ActivityLog(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void ActivityLog::AppendLine(const std::string& line) {
  setUpdatesEnabled(false);
  appendPlainText(OneLine(QString::fromUtf8(line.data(), qsizetype(line.size()))));
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  setUpdatesEnabled(true);
}
