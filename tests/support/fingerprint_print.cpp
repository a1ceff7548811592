/*
 * GoogleTest finds this overload by argument-dependent lookup when printing values.
 */
#include "tests/support/fingerprint_print.h"

void PrintTo(const Fingerprint& fingerprint, std::ostream* out) { *out << fingerprint.Text(); }
