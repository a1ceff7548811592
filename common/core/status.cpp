/*
 * Builds failures and words them for the user. The errno stays a number beside the context and
 * becomes text only in Message(), so contexts can be added in front at each level while the
 * system's description still comes last, once.
 */
#include "common/core/status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/core/system_error.h"

// The kinds that callers act on; any other errno is a failed call and no more.
Status Status::FromErrno(int error, std::string context) {
  assert(error != 0);
  Kind kind = Kind::Failed;
  if (error == ENOENT || error == ENOTDIR || error == EISDIR) kind = Kind::NotFound;
  if (error == ENOSYS || error == EOPNOTSUPP) kind = Kind::NotSupported;
  if (error == ETIMEDOUT) kind = Kind::TimedOut;
  if (error == ECANCELED) kind = Kind::Cancelled;
  return {kind, error, std::move(context)};
}

Status Status::NotSupported(int error) {
  assert(error != 0);
  return {Kind::NotSupported, error, {}};
}

Status Status::Refused(std::string reason) {
  assert(!reason.empty());
  return {Kind::Refused, 0, std::move(reason)};
}

Status Status::InContext(std::string_view context) const {
  if (IsOk()) return {};
  std::string text(context);
  // Outermost context first: "send" around "open" gives "send: open", and the kept errno lets
  // Message() add its description after both.
  if (!text_.empty()) text.append(": ").append(text_);
  return {kind_, error_, std::move(text)};
}

std::string Status::Message() const {
  if (IsOk()) return {};
  // No errno means a refusal, whose reason is already the whole text.
  if (error_ == 0) return text_;
  return text_.empty() ? ErrnoText(error_) : text_ + ": " + ErrnoText(error_);
}

void AbortOnValueOfFailure(const Status& failure) {
  const std::string line = "StatusOr::Value() of a failure: " + failure.Message() + "\n";
  std::fputs(line.c_str(), stderr);
  std::abort();
}
