#pragma once
// The programs' settings folder as the windows under test find it (ConfigFolder: qt_test_main
// gives every test binary its own, and a test may set another before a window is made), and
// what the tests read and write there: the Server's certificate and its trusted senders.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/core/fingerprint.h"

// The path of a file there; throws when there is no such folder.
[[nodiscard]] std::filesystem::path SettingsFile(std::string_view name);
// The key in the certificate file at path, as a peer pins it; throws when it cannot be read.
[[nodiscard]] Fingerprint CertificateFingerprint(const std::filesystem::path& certificate);
// The key of the certificate; throws when it has none that can be encoded.
[[nodiscard]] Fingerprint FingerprintOf(X509* certificate);
// A line of a known-peers file that pins who (a name the file need not encode: no blank, %, #
// or control character) to key, with its line end.
[[nodiscard]] std::string PinnedLine(std::string_view who, const Fingerprint& key);
