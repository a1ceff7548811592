#pragma once
// Lowers the size limit for files this process writes, with the signal that would end the
// process ignored, so that writes beyond it fail with EFBIG. Restores both when it goes.
#include <sys/resource.h>

#include <csignal>

class ScopedFileSizeLimit {
public:
  explicit ScopedFileSizeLimit(rlim_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
  rlimit previous_{};
  void (*previousHandler_)(int) = SIG_DFL;
};
