#include "common/core/thread_start.h"

#include <signal.h>

#include <system_error>
#include <utility>

namespace {

// The calling thread's signals blocked while it lives, so that a thread made meanwhile
// inherits the mask.
class AllSignalsBlocked {
public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
  sigset_t previous_;
};

}  // namespace

StatusOr<std::thread> StartThread(std::function<void()> body, std::string context) {
  const AllSignalsBlocked blocked;
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& error) {
    return Status::FromErrno(error.code().value(), std::move(context));
  }
}
