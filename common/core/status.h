#pragma once
// The outcome of an operation that can fail, for the cores to hand up to whoever words the
// log line or the error box, as leveldb's Status: ok, or a failure of a kind that callers act
// on through its predicate, with the text a user reads. A failed system call keeps its errno
// for that text and for equality only: callers ask for the kind, never for the errno. An ok
// Status, and a failed call without a context, allocate nothing. A value type: any thread may
// use its own copy.
#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class [[nodiscard]] Status {
public:
  // Ok.
  Status() = default;
  // A failed call: Message() is context + ": " + ErrnoText(error), or ErrnoText(error) alone
  // when there is no context. The errno gives the kind (see the predicates); error must not
  // be 0. Allocates nothing without a context, so a signal handler may make one.
  [[nodiscard]] static Status FromErrno(int error, std::string context = {});
  // A failed call whose errno, whatever it is elsewhere, means here that the system cannot do
  // it this way (sendfile's EINVAL for a file it cannot send): IsNotSupported.
  [[nodiscard]] static Status NotSupported(int error);
  // Refused for a reason that Message() gives as it is; reason must not be empty.
  [[nodiscard]] static Status Refused(std::string reason);

  [[nodiscard]] bool IsOk() const { return kind_ == Kind::Ok; }
  // Nothing usable is under the name: no such file (ENOENT), a component that is no folder
  // (ENOTDIR), or a folder where a file was wanted (EISDIR).
  [[nodiscard]] bool IsNotFound() const { return kind_ == Kind::NotFound; }
  // The system cannot do it this way (ENOSYS, EOPNOTSUPP, or as NotSupported says); another
  // way may work.
  [[nodiscard]] bool IsNotSupported() const { return kind_ == Kind::NotSupported; }
  // Refused by a rule of ours, not failed by the system.
  [[nodiscard]] bool IsRefused() const { return kind_ == Kind::Refused; }
  // It had not ended within its limit (ETIMEDOUT), from the system or from a wait of ours.
  [[nodiscard]] bool IsTimedOut() const { return kind_ == Kind::TimedOut; }
  // Asked to stop before it ended (ECANCELED).
  [[nodiscard]] bool IsCancelled() const { return kind_ == Kind::Cancelled; }

  // The same failure as told by a caller that was doing `context`: of the same kind, its
  // Message() context + ": " + Message(). Ok stays ok.
  [[nodiscard]] Status InContext(std::string_view context) const;
  // The whole text a user reads; empty when ok.
  [[nodiscard]] std::string Message() const;

  // Equal in kind, errno and text alike.
  bool operator==(const Status&) const = default;

private:
  // Failed: a failed call of no kind that a caller acts on.
  enum class Kind { Ok, NotFound, NotSupported, TimedOut, Cancelled, Failed, Refused };
  Status(Kind kind, int error, std::string text)
      : kind_(kind), error_(error), text_(std::move(text)) {}

  Kind kind_ = Kind::Ok;
  int error_ = 0;     // the errno of a failed call; 0 when ok or refused
  std::string text_;  // the context of a failed call, or the reason of a refusal
};

// Ends the process with a line that names the failure: Value() of a StatusOr that holds a
// failure is a fault of its caller, which must not read on as if there were a value.
[[noreturn]] void AbortOnValueOfFailure(const Status& failure);

// A value, or the Status that says why there is none.
template <typename T>
class [[nodiscard]] StatusOr {
public:
  StatusOr(T value) : value_(std::move(value)) {}
  // A failure: an ok status would leave neither a value nor a reason.
  StatusOr(Status failure) : status_(std::move(failure)) { assert(!status_.IsOk()); }

  [[nodiscard]] bool IsOk() const { return value_.has_value(); }
  // Ok when there is a value.
  [[nodiscard]] const Status& GetStatus() const { return status_; }
  // Only when IsOk(); otherwise the process ends, in every build, as abseil's does.
  [[nodiscard]] T& Value() {
    if (!value_) [[unlikely]]
      AbortOnValueOfFailure(status_);
    return *value_;
  }
  [[nodiscard]] const T& Value() const {
    if (!value_) [[unlikely]]
      AbortOnValueOfFailure(status_);
    return *value_;
  }

private:
  std::optional<T> value_;
  Status status_;
};
