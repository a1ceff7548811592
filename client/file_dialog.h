#pragma once
// The system's open-file dialog, as the Client asks for the files to send. Window thread only.
#include <QStringList>

class QWidget;

// Existing files, several at a time, hidden files listed, and no FIFO, socket or device; none
// when the user cancels. It opens in the folder the last chosen file came from, for as long as
// the program runs, and first in the working directory.
[[nodiscard]] QStringList ChooseFilesInDialog(QWidget* parent);
