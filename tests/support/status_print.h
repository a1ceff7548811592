#pragma once
// How a test prints a whole Status: here and not in the core, since only a test needs it.
#include <ostream>

#include "common/core/status.h"

void PrintTo(const Status& status, std::ostream* out);
