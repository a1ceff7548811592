/*
 * Writes a success as ok and a failure as {error, message}.
 */
#include "tests/support/status_print.h"

#include <string>

void PrintTo(const Status& status, std::ostream* out) {
  *out << (status.IsOk() ? "ok"
                         : "{" + std::to_string(status.Error()) + ", " + status.Message() + "}");
}
