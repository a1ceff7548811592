/*
 * Makes the name a Server is announced under, and judges a TXT list against EncryptsEntry, split
 * at its '=' into the key "tls", compared in any case, and the rest "=1", compared exactly.
 */
#include "common/dnssd/service_name.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace dnssd {

namespace {

constexpr std::size_t LabelBytes = 63;

constexpr std::string_view Encrypts = EncryptsEntry;
const std::string_view EncryptsKey = Encrypts.substr(0, Encrypts.find('='));

bool ContinuesCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::string LoginName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_name;
  return "uid " + std::to_string(::geteuid());
}

std::string HostName() {
  // gethostname is told of one byte less than there is, so the last stays zero and ends a name
  // that was cut.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool IsEncryptsKey(std::string_view entry) {
  const std::string_view key = entry.substr(0, entry.find('='));
  return std::equal(key.begin(), key.end(), EncryptsKey.begin(), EncryptsKey.end(),
                    [](char a, char b) { return AsciiLower(a) == b; });
}

}  // namespace

bool SaysItEncrypts(const AvahiStringList* txt) {
  bool says = false;
  for (; txt; txt = txt->next) {
    const std::string_view entry(reinterpret_cast<const char*>(txt->text), txt->size);
    if (!IsEncryptsKey(entry)) continue;
    // The key matched, so the entry is long enough for substr. "TLS=1" leaves "=1" and passes;
    // "tls" leaves nothing and settles the answer as no.
    if (entry.substr(EncryptsKey.size()) != Encrypts.substr(EncryptsKey.size())) return false;
    says = true;
  }
  return says;
}

std::string AnnouncedName(std::string_view login, std::string_view host) {
  std::string name = std::string(login) + " on " + std::string(host);
  if (name.size() <= LabelBytes) return name;
  // name[end] is the first byte to be cut. If a two-byte character fills bytes 62 and 63, byte 63
  // continues it, so end drops to 62 and the whole character goes.
  std::size_t end = LabelBytes;
  while (end > 0 && ContinuesCharacter(name[end])) --end;
  name.resize(end);
  return name;
}

std::string AnnouncedName() { return AnnouncedName(LoginName(), HostName()); }

}  // namespace dnssd
