#pragma once
// Keeps the notices the Server window would show on the desktop, in order, for a test to
// look at. Window thread only.
#include <vector>

#include "server/notifier.h"

class RecordingNotifier final : public Notifier {
public:
  explicit RecordingNotifier(std::vector<Notice>& notices) : notices_(notices) {}
  void Show(const Notice& notice) override { notices_.push_back(notice); }

private:
  std::vector<Notice>& notices_;
};
