#pragma once
// The peers a program knows by key, each pinned the first time they met, as ssh's
// known_hosts: a file beside the identity, KnownServersName for the Client (a peer there is
// the "host:port" the user typed) and TrustedClientsName for the Server (the name a client
// gives). One peer a line:
//
//   <who> SHA256:<64 lowercase hex digits>
//
// with who percent-encoded: a space, %, #, every control character and every byte that is
// not part of valid UTF-8 as %XX, so that any name fits on one line and the rest reads as it
// is. Lines whose first character after blanks is # and blank lines are comments; a line
// that does not read as a peer is not understood. Both are kept as they are through a Save,
// and never matched. Only Pin and Forget change lines, and only those of their peer.
//
// Bounded, so that a hostile file cannot take the memory: one over MaxBytes or MaxLines is
// refused whole, and Pin refuses to grow the file beyond either.
//
// A value, loaded, changed and saved whole. One thread at a time may use an object; copies
// are independent. Of two processes that save the same file, the later wins: a program loads
// it again right before it pins.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/fingerprint.h"
#include "common/core/status.h"

class KnownPeers {
public:
  static constexpr std::string_view KnownServersName = "known-servers";
  static constexpr std::string_view TrustedClientsName = "trusted-clients";
  static constexpr std::size_t MaxBytes = 1024 * 1024;
  static constexpr std::size_t MaxLines = 10'000;

  // The file at path; where there is none, an empty set that Save makes the file of.
  [[nodiscard]] static StatusOr<KnownPeers> Load(const std::string& path);

  [[nodiscard]] std::optional<Fingerprint> Find(std::string_view who) const;
  // The first peer pinned to that key: one the key is known by under another name.
  [[nodiscard]] std::optional<std::string> FindByFingerprint(const Fingerprint& key) const;
  // Pins who to key, on its line in place of the key it had, or on a new last line. An empty
  // who is refused, and so is a line that would make the file too large.
  [[nodiscard]] Status Pin(std::string_view who, const Fingerprint& key);
  // Whether who was pinned; its lines are gone now.
  [[nodiscard]] bool Forget(std::string_view who);

  // Lines that do not read as a peer, for the log ("3 lines of … not understood").
  [[nodiscard]] std::size_t NotUnderstood() const;
  [[nodiscard]] const std::string& Path() const { return path_; }
  // Writes the file whole, for its owner alone, in place of the one there.
  [[nodiscard]] Status Save() const;

private:
  struct Peer {
    std::string who;
    Fingerprint key;
  };
  struct Line {
    std::string text;  // as in the file, without its '\n'
    std::optional<Peer> peer;
  };

  explicit KnownPeers(std::string path) : path_(std::move(path)) {}

  std::string path_;
  std::vector<Line> lines_;
};
