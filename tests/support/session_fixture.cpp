#include "tests/support/session_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <exception>

#include "common/core/connection.h"

namespace fs = std::filesystem;

void RecordingSink::Display(std::string_view text) {
  {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
    if (hook_ && text == hookLine_) hook_();
  }
  changed_.notify_all();
}

void RecordingSink::DisplayCut(std::string_view start, std::uint64_t notGiven) {
  Display(std::string(start) + "[+" + std::to_string(notGiven) + " bytes not shown]");
}

void RecordingSink::Progress(std::int64_t position, std::int64_t size) {
  {
    std::lock_guard lock(mutex_);
    progress_.emplace_back(position, size);
  }
  changed_.notify_all();
}

void RecordingSink::FileReceiving(const std::string& name) {
  std::lock_guard lock(mutex_);
  receiving_.push_back(name);
}

Lines RecordingSink::Receiving() const {
  std::lock_guard lock(mutex_);
  return receiving_;
}

void RecordingSink::FileReceived(const std::string& path) {
  std::lock_guard lock(mutex_);
  received_.push_back(path);
}

Lines RecordingSink::Displayed() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

Lines RecordingSink::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

ProgressCalls RecordingSink::ProgressReports() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

bool RecordingSink::WaitForLine(const std::string& line) {
  return WaitUntil([&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}

bool RecordingSink::WaitForProgress(ProgressCall call) {
  return WaitUntil(
      [&] { return std::find(progress_.begin(), progress_.end(), call) != progress_.end(); });
}

bool RecordingSink::WaitForPosition(std::int64_t position) {
  return WaitUntil([&] { return !progress_.empty() && progress_.back().first >= position; });
}

void RecordingSink::WhenDisplayed(std::string line, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  hookLine_ = std::move(line);
  hook_ = std::move(action);
}

bool RecordingSink::WaitUntil(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  const bool happened = changed_.wait_for(lock, HangLimit, done);
  if (!happened)
    ADD_FAILURE() << "waited in vain; the session logged:\n" << testing::PrintToString(lines_);
  return happened;
}

SessionRun::SessionRun(const SessionSettings& settings, FileRegistry& registry)
    : settings_(settings),
      pair_(MakeLoopbackPair()),
      host_(pair_.accepted->RemoteHost()),
      port_(pair_.accepted->RemotePort()),
      endedFuture_(ended_.get_future()) {
  session_ = std::thread([this, &registry] {
    try {
      RunSession(*pair_.accepted, sink_, registry, settings_);
    } catch (const std::exception& error) {
      escaped_ = error.what();
    }
    ended_.set_value();
  });
}

SessionRun::~SessionRun() {
  if (session_.joinable()) (void)Finish();
  if (writer_.joinable()) {
    // A writer blocked on a session that stopped reading fails once the connection goes.
    pair_.accepted->Close();
    writer_.join();
  }
}

void SessionRun::Send(std::string_view bytes) {
  EXPECT_TRUE(WriteAll(pair_.peer.Get(), bytes)) << "the peer could not send";
}

void SessionRun::SendInBackground(std::string bytes) {
  JoinWriter();
  writer_ =
      std::thread([fd = pair_.peer.Get(), bytes = std::move(bytes)] { (void)WriteAll(fd, bytes); });
}

void SessionRun::ClosePeer() {
  JoinWriter();
  pair_.peer.Reset();
}

void SessionRun::ResetPeer() {
  JoinWriter();
  ResetConnection(pair_.peer);
}

void SessionRun::JoinWriter() {
  if (writer_.joinable()) writer_.join();
}

bool SessionRun::Finish() {
  if (!session_.joinable()) return true;
  const bool ended = endedFuture_.wait_for(HangLimit) == std::future_status::ready;
  if (!ended) {
    ADD_FAILURE() << "the session did not end; it logged:\n"
                  << testing::PrintToString(sink_.Displayed());
    pair_.accepted->Interrupt();
  }
  session_.join();
  EXPECT_EQ(escaped_, "") << "the session let an exception out";
  return ended;
}

ScopedFileSizeLimit::ScopedFileSizeLimit(rlim_t bytes) {
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) ADD_FAILURE() << "getrlimit failed";
  rlimit limited = previous_;
  limited.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) ADD_FAILURE() << "setrlimit failed";
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &previous_);
  std::signal(SIGXFSZ, previousHandler_);
}

SessionTest::SessionTest() {
  fs::create_directory(Downloads());
  OpenDownloads();
  settings.contentWait = 50;
  settings.stallLimit = std::chrono::milliseconds(200);
}

void SessionTest::ResetDownloads(const Listing& files) {
  std::filesystem::remove_all(Downloads());
  std::filesystem::create_directory(Downloads());
  OpenDownloads();
  for (const auto& [name, content] : files) WriteFile(Downloads() / name, content);
}

void SessionTest::OpenDownloads() { settings.downloads = OpenedDownloads(Downloads()); }

std::shared_ptr<const DownloadDirectory> OpenedDownloads(const std::filesystem::path& dir) {
  StatusOr<std::shared_ptr<const DownloadDirectory>> opened = DownloadDirectory::Open(dir.string());
  EXPECT_TRUE(opened.IsOk()) << opened.GetStatus().Message();
  return opened.IsOk() ? opened.Value() : nullptr;
}

std::string SessionTest::Shown(const std::string& name) const {
  return settings.downloads->Shown() + name;
}
