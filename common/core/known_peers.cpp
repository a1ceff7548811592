#include "common/core/known_peers.h"

#include <algorithm>
#include <utility>

#include "common/core/text.h"
#include "common/core/whole_file.h"

namespace {

constexpr std::string_view HexDigits = "0123456789ABCDEF";

// The length of the valid UTF-8 character that starts at text[at]; 0 when none does (a stray
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  // The lead byte decides the length and the range its first continuation byte must fall in.
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) length = 2;
  else if (lead >= 0xe0 && lead <= 0xef) length = 3;
  else if (lead >= 0xf0 && lead <= 0xf4) length = 4;
  else return 0;
  if (lead == 0xe0) low = 0xa0;
  if (lead == 0xed) high = 0x9f;
  if (lead == 0xf0) low = 0x90;
  if (lead == 0xf4) high = 0x8f;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return length;
}

// A character that a stored name holds as it is: valid UTF-8 and none of the controls (C0,
// DEL, C1), the space that ends the name, the % that escapes, or the # that starts a comment.
bool Plain(std::string_view character) {
  if (character.size() == 2)
    return static_cast<unsigned char>(character[1]) >= 0xa0 ||
           static_cast<unsigned char>(character[0]) != 0xc2;
  if (character.size() > 2) return true;
  const unsigned char c = static_cast<unsigned char>(character[0]);
  return c > 0x20 && c < 0x7f && c != '%' && c != '#';
}

std::string Encoded(std::string_view who) {
  std::string text;
  for (std::size_t at = 0; at < who.size();) {
    const std::size_t length = Utf8Length(who, at);
    if (length != 0 && Plain(who.substr(at, length))) {
      text += who.substr(at, length);
      at += length;
      continue;
    }
    for (const std::size_t end = at + std::max<std::size_t>(length, 1); at < end; ++at) {
      const unsigned char c = static_cast<unsigned char>(who[at]);
      text += {'%', HexDigits[c >> 4], HexDigits[c & 0xf]};
    }
  }
  return text;
}

std::optional<unsigned> HexValue(char c) {
  const std::size_t upper = HexDigits.find(c);
  if (upper != std::string_view::npos) return unsigned(upper);
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  return std::nullopt;
}

// Encoded back. An escape is read in either case and of any byte; anything else that Encoded
// never gives is nullopt.
std::optional<std::string> Decoded(std::string_view text) {
  std::string who;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '%') {
      const auto high = at + 2 < text.size() ? HexValue(text[at + 1]) : std::nullopt;
      const auto low = at + 2 < text.size() ? HexValue(text[at + 2]) : std::nullopt;
      if (!high || !low) return std::nullopt;
      who += char(*high << 4 | *low);
      at += 3;
      continue;
    }
    const std::size_t length = Utf8Length(text, at);
    if (length == 0 || !Plain(text.substr(at, length))) return std::nullopt;
    who += text.substr(at, length);
    at += length;
  }
  if (who.empty()) return std::nullopt;
  return who;
}

bool IsComment(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '#';
}

// The name and the key of a peer's line.
std::optional<std::pair<std::string, Fingerprint>> ParsePeer(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const StatusOr<Fingerprint> key = Fingerprint::Parse(line.substr(space + 1));
  std::optional<std::string> who = Decoded(line.substr(0, space));
  if (!key.IsOk() || !who) return std::nullopt;
  return std::pair(std::move(*who), key.Value());
}

std::vector<std::string_view> SplitLines(std::string_view content) {
  std::vector<std::string_view> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    lines.push_back(content.substr(0, end));
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

std::string InQuotes(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

StatusOr<KnownPeers> KnownPeers::Load(const std::string& path) {
  const std::string context = "Cannot read " + InQuotes(path);
  const StatusOr<std::optional<WholeFile>> file = ReadWholeFile(path, MaxBytes, context);
  if (!file.IsOk()) return file.GetStatus();
  KnownPeers peers(path);
  if (!file.Value()) return peers;
  const std::vector<std::string_view> lines = SplitLines(file.Value()->content);
  if (lines.size() > MaxLines)
    return Status::Refused(context + ": it has more than " + std::to_string(MaxLines) + " lines");
  for (const std::string_view text : lines) {
    Line line{std::string(text), std::nullopt};
    if (auto peer = ParsePeer(text)) line.peer = Peer{std::move(peer->first), peer->second};
    peers.lines_.push_back(std::move(line));
  }
  return peers;
}

std::optional<Fingerprint> KnownPeers::Find(std::string_view who) const {
  for (const Line& line : lines_)
    if (line.peer && line.peer->who == who) return line.peer->key;
  return std::nullopt;
}

std::optional<std::string> KnownPeers::FindByFingerprint(const Fingerprint& key) const {
  for (const Line& line : lines_)
    if (line.peer && line.peer->key == key) return line.peer->who;
  return std::nullopt;
}

Status KnownPeers::Pin(std::string_view who, const Fingerprint& key) {
  if (who.empty()) return Status::Refused("A peer without a name cannot be pinned");
  const Line pinned{Encoded(who) + ' ' + key.Text(), Peer{std::string(who), key}};
  std::vector<Line> lines;
  lines.reserve(lines_.size() + 1);
  bool placed = false;
  for (const Line& line : lines_) {
    if (!line.peer || line.peer->who != who) lines.push_back(line);
    else if (!std::exchange(placed, true)) lines.push_back(pinned);
  }
  if (!placed) lines.push_back(pinned);
  std::size_t bytes = 0;
  for (const Line& line : lines) bytes += line.text.size() + 1;
  if (bytes > MaxBytes || lines.size() > MaxLines)
    return Status::Refused("Cannot pin the key of " + Encoded(who) + ": " + InQuotes(path_) +
                           " would be larger than " + ByteAmount(double(MaxBytes)) + " or " +
                           std::to_string(MaxLines) + " lines");
  lines_ = std::move(lines);
  return {};
}

bool KnownPeers::Forget(std::string_view who) {
  return std::erase_if(lines_,
                       [&](const Line& line) { return line.peer && line.peer->who == who; }) != 0;
}

std::size_t KnownPeers::NotUnderstood() const {
  return std::size_t(std::count_if(lines_.begin(), lines_.end(), [](const Line& line) {
    return !line.peer && !IsComment(line.text);
  }));
}

Status KnownPeers::Save() const {
  std::string content;
  for (const Line& line : lines_) content += line.text + '\n';
  return ReplaceWholeFile(path_, content, 0600, "Cannot write " + InQuotes(path_));
}
