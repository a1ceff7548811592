/*
 * Both functions consume the calling thread's OpenSSL error queue, which yields its oldest entry
 * first: one keeps that entry and drops the rest, the other reads on to the last.
 */
#include "common/core/openssl_error.h"

#include <openssl/err.h>

std::string OpenSslErrorText() {
  const unsigned long first = ERR_get_error();
  ERR_clear_error();
  if (first == 0) return "an unknown failure in OpenSSL";
  const char* library = ERR_lib_error_string(first);
  const char* reason = ERR_reason_error_string(first);
  std::string text = library != nullptr ? std::string(library) + ": " : std::string();
  // A code without a known reason string shows its number instead.
  return text + (reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(first)));
}

std::string OpenSslReason(const char* otherwise) {
  unsigned long newest = 0;
  while (const unsigned long error = ERR_get_error()) newest = error;
  const char* reason = newest != 0 ? ERR_reason_error_string(newest) : nullptr;
  return reason != nullptr ? reason : otherwise;
}
