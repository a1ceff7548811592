#include "tests/support/status_print.h"

#include <string>

namespace {

// The kind as the predicates tell it.
const char* KindName(const Status& status) {
  if (status.IsNotFound()) return "not found";
  if (status.IsNotSupported()) return "not supported";
  if (status.IsRefused()) return "refused";
  return "failed";
}

}  // namespace

void PrintTo(const Status& status, std::ostream* out) {
  if (status.IsOk()) {
    *out << "ok";
    return;
  }
  *out << "{" << KindName(status) << ", " << status.Message() << "}";
}
