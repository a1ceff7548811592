#pragma once
// The files the user chose or dropped, as the sender thread takes them: each path as the log
// shows it and as the system takes it, and which of them are folders, passed over with a
// word. Only a drop brings a folder: the first chosen file goes as it is, whatever it is.
// Window thread only.
#include <QStringList>

#include <vector>

#include "client/core/message_sender.h"

[[nodiscard]] std::vector<FileToSend> FilesToSend(const QStringList& fileNames, bool firstAsChosen);
