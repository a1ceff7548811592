/*
 * Builds failed and refused statuses and words them for the user, looking up the errno text only
 * when Message is called.
 */
#include "common/core/status.h"

#include "common/core/system_error.h"

Status Status::FromErrno(int error, std::string context) {
  assert(error != 0);
  return {Kind::Failed, error, std::move(context)};
}

Status Status::Refused(std::string reason) {
  assert(!reason.empty());
  return {Kind::Refused, 0, std::move(reason)};
}

std::string Status::Message() const {
  switch (kind_) {
    case Kind::Ok:
      return {};
    case Kind::Failed:
      return text_.empty() ? ErrnoText(error_) : text_ + ": " + ErrnoText(error_);
    case Kind::Refused:
      return text_;
  }
  // Each Kind has returned above; this covers the path after the switch.
  return {};
}
