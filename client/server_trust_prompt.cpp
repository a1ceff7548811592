/*
 * Asks the user, in a modal box, whether to trust a Server's key. The key is first split over two
 * rows, then shown with the endpoint and the name the Server gives. Only a click on Trust yields
 * true.
 */
#include "client/server_trust_prompt.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include "common/ui/control_names.h"
#include "common/ui/marked_name.h"

namespace {

// Two rows of eight groups, which the box's width keeps whole, for reading out a row at a time.
QString InTwoRows(QString key) {
  // Eight groups of four characters, each with a space after it, take 40, so the eighth group's
  // space is at index 39. A shorter key, or one with no space there, stays as it is.
  constexpr qsizetype Middle = 8 * 5 - 1;
  if (key.size() > Middle && key[Middle] == QLatin1Char(' ')) key[Middle] = QLatin1Char('\n');
  return key;
}

}  // namespace

bool AskTrustInDialog(QWidget* parent, const TrustQuestion& question) {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
  QMessageBox box(QMessageBox::Question, QStringLiteral("Trust this Server?"), QString(),
                  QMessageBox::NoButton, parent);
  box.setObjectName(QString::fromLatin1(control_name::client::TrustQuestion));
  // The name is the Server's to choose: it shows as text, whatever it holds.
  box.setTextFormat(Qt::PlainText);
  const QString name = question.name.isEmpty()
                           ? QStringLiteral("It gives no name")
                           : QStringLiteral("It calls itself \"%1\"")
                                 .arg(MarkedName(question.name.toStdString(), NameForm::Plain));
  // One arg call fills all three places in a single pass, so a "%3" inside the Server's name stays
  // text.
  box.setText(QStringLiteral("The Server at %1 is not known yet. %2, and its key is\n\n%3")
                  .arg(question.endpoint, name, InTwoRows(question.key)));
  box.setInformativeText(QStringLiteral(
      "Compare the key with the one the Server's window shows in its Port box's tooltip. Once "
      "trusted, the Server is connected to without asking, and refused if its key changes."));
  QPushButton* trust = box.addButton(QStringLiteral("Trust"), QMessageBox::AcceptRole);
  box.setDefaultButton(box.addButton(QMessageBox::Cancel));
  box.exec();
  // Closing the box or pressing Escape counts as Cancel, so it gives false.
  return box.clickedButton() == trust;
}
