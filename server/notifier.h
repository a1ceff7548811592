#pragma once
// Tells the user that files have arrived while they look elsewhere. The window gathers the
// files into notices (FileNotices) and hands them to a Notifier, which tests replace with a
// recording one. Window thread only.
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct Notice {
  QString summary;
  QString body;  // in the notification markup: text escaped, marks in bold

  bool operator==(const Notice&) const = default;
};

class Notifier {
public:
  virtual ~Notifier() = default;
  virtual void Show(const Notice& notice) = 0;
};

// The desktop's notification service (freedesktop Notifications over the session bus).
// Where the desktop has none, or there is no session bus, it shows nothing and says nothing.
class DesktopNotifier final : public Notifier {
public:
  void Show(const Notice& notice) override;
};

// One notice for the first file, and then at most one every `quiet`: the files that arrive
// meanwhile are told together when it is up, "3 files received", with the last one's name.
// The name shows marked (marked_name.h).
class FileNotices {
public:
  static constexpr std::chrono::milliseconds Quiet{4000};

  explicit FileNotices(std::unique_ptr<Notifier> notifier, std::chrono::milliseconds quiet = Quiet);
  FileNotices(const FileNotices&) = delete;
  FileNotices& operator=(const FileNotices&) = delete;

  // The file `name` (its bytes as received) now lies in `folder`, an absolute path as a notice
  // shows it (DownloadPaths::Folder).
  void FileReceived(std::string_view name, const QString& folder);

private:
  void ShowGathered();

  std::unique_ptr<Notifier> notifier_;
  QTimer quiet_;
  std::size_t gathered_ = 0;  // files not told yet
  std::string lastName_;
  QString lastFolder_;
};
