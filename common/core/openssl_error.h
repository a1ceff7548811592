#pragma once
// One place that turns what OpenSSL reports into the text a user reads.
#include <string>

// The reason OpenSSL gave first for the failure it reported on this thread, with the part
// of the library that gave it ("DECODER routines: unsupported"). Empties the thread's queue of
// errors, so that no stale entry misleads a later call that looks at it.
[[nodiscard]] std::string OpenSslErrorText();

// Only the reason of the newest failure on this thread, in OpenSSL's words ("unsupported
// protocol"), as a log line about a peer's handshake gives it; `otherwise` when OpenSSL
// reported none. Empties the thread's queue of errors too.
[[nodiscard]] std::string OpenSslReason(const char* otherwise);
