#pragma once
// How a test prints a Fingerprint: in its stored form rather than as 32 bytes.
#include <ostream>

#include "common/core/fingerprint.h"

void PrintTo(const Fingerprint& fingerprint, std::ostream* out);
