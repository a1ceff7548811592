#include "client/file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

QStringList ChooseFilesInDialog(QWidget* parent) {
  // Where the dialog opens next; empty until a file is chosen, which is the working directory.
  static QString lastFolder;
  QFileDialog dialog(parent, QString(), lastFolder);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  // Without QDir::System it lists no FIFO, socket or device: none of them can be sent, and
  // nothing in the dialog is to touch one (the open of a FIFO waits for a writer).
  dialog.setFilter(dialog.filter() | QDir::Hidden);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  if (!chosen.isEmpty()) lastFolder = QFileInfo(chosen.first()).absolutePath();
  return chosen;
}
