/*
 * Pairs each name's UTF-8 text with its file system encoding, in the order given.
 */
#include "client/files_to_send.h"

#include <QFile>
#include <QFileInfo>

std::vector<FileToSend> FilesToSend(const QStringList& fileNames, bool firstAsChosen) {
  std::vector<FileToSend> files;
  for (const QString& fileName : fileNames) {
    // files is empty only at the first name, so firstAsChosen spares that one alone the folder
    // test.
    const bool asChosen = firstAsChosen && files.empty();
    files.push_back({fileName.toStdString(), QFile::encodeName(fileName).toStdString(),
                     !asChosen && QFileInfo(fileName).isDir()});
  }
  return files;
}
