#pragma once
// What the first byte of an accepted connection says it speaks, looked at without taking
// it: a TLS handshake record starts with 0x16, which no message of the plain format does
// (its first line is a marker), so both can share one port. Qt-free; any thread.
#include <chrono>

enum class Opening {
  Tls,     // a TLS record: the peer wants to encrypt
  Plain,   // anything else: the plain format, served as it always was
  Silent,  // nothing by the deadline: a plain peer that has not spoken yet
  Ended,   // the peer closed or reset, or the socket failed, before a byte came
};

inline constexpr unsigned char TlsHandshakeRecord = 0x16;

// Waits for the first byte of the peer on the connected socket fd until the deadline.
[[nodiscard]] Opening LookAtOpening(int fd, std::chrono::steady_clock::time_point deadline);
