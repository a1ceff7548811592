#pragma once
// The outcome of an operation that can fail, for the cores to hand up to whoever words the
// log line or the error box: ok, a failed system call (its errno and what was being done),
// or a refusal that no errno names (its text). An ok Status holds no text and costs no
// allocation. A value type: any thread may use its own copy.
#include <cassert>
#include <optional>
#include <string>
#include <utility>

class [[nodiscard]] Status {
public:
  // Ok.
  Status() = default;
  // A failed call: Message() is context + ": " + ErrnoText(error), or ErrnoText(error) alone
  // when there is no context. error must not be 0.
  [[nodiscard]] static Status FromErrno(int error, std::string context = {});
  // Refused for a reason that Message() gives as it is; reason must not be empty.
  [[nodiscard]] static Status Refused(std::string reason);

  [[nodiscard]] bool IsOk() const { return kind_ == Kind::Ok; }
  // The errno of a failed call; 0 when ok or refused.
  [[nodiscard]] int Error() const { return error_; }
  // What a failed call was doing, or the reason of a refusal; empty when ok.
  [[nodiscard]] const std::string& Context() const { return text_; }
  // The whole text a user reads; empty when ok.
  [[nodiscard]] std::string Message() const;

  bool operator==(const Status&) const = default;

private:
  enum class Kind { Ok, Failed, Refused };
  Status(Kind kind, int error, std::string text)
      : kind_(kind), error_(error), text_(std::move(text)) {}

  Kind kind_ = Kind::Ok;
  int error_ = 0;
  std::string text_;
};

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
  // Only when IsOk().
  [[nodiscard]] T& Value() { return *value_; }
  [[nodiscard]] const T& Value() const { return *value_; }

private:
  std::optional<T> value_;
  Status status_;
};
