// What the Server's announcement says. The name: Avahi refuses a name longer than a DNS
// label's 63 bytes or one cut inside a character, and the Server would then not be announced
// at all. The TXT record: any machine on the network writes it, so only an entry that says
// exactly that the Server encrypts may turn the Client's lock on.
#include <gtest/gtest.h>

#include <avahi-common/strlst.h>

#include <memory>
#include <string>
#include <vector>

#include "common/dnssd/service_name.h"

namespace {

TEST(ServiceNameTest, LoginOnHostCutToALabelAtACharactersStart) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  const struct {
    const char* name;
    std::string login, host, expected;
  } cases[] = {
      {"short", "user", "desk-pc", "user on desk-pc"},
      {"63 bytes exactly", "u", std::string(58, 'h'), "u on " + std::string(58, 'h')},
      {"longer: cut at 63", "u", std::string(70, 'h'), "u on " + std::string(58, 'h')},
      {"a character across byte 63 goes whole", "u", std::string(57, 'h') + e + "x",
       "u on " + std::string(57, 'h')},
      {"a character ending at byte 63 stays", "u", std::string(56, 'h') + e + "x",
       "u on " + std::string(56, 'h') + e},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dnssd::AnnouncedName(c.login, c.host), c.expected);
  }
}

using TxtList = std::unique_ptr<AvahiStringList, void (*)(AvahiStringList*)>;

// The entries in the order given, each of exactly its bytes, as Avahi hands a resolved record.
TxtList ListOf(const std::vector<std::string>& entries) {
  AvahiStringList* list = nullptr;
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
    list = avahi_string_list_add_arbitrary(
        list, reinterpret_cast<const std::uint8_t*>(entry->data()), entry->size());
  return {list, avahi_string_list_free};
}

// A record as it comes on the wire, each string after its length byte; null where Avahi
// refuses it.
TxtList ListFromWire(const std::string& record) {
  AvahiStringList* list = nullptr;
  if (avahi_string_list_parse(record.data(), record.size(), &list) < 0) list = nullptr;
  return {list, avahi_string_list_free};
}

std::vector<std::string> Many(std::size_t count, const std::string& entry) {
  return std::vector<std::string>(count, entry);
}

TEST(ServiceNameTest, OnlyAWellFormedTlsEntrySaysThatTheServerEncrypts) {
  const auto withLast = [](std::vector<std::string> entries, const std::string& last) {
    entries.push_back(last);
    return entries;
  };
  const struct {
    const char* name;
    TxtList txt;
    bool encrypts;
  } cases[] = {
      {"no record", ListOf({}), false},
      {"an empty record (one empty string)", ListOf({""}), false},
      {"tls=1 alone", ListOf({"tls=1"}), true},
      {"tls=1 among other entries", ListOf({"path=/", "tls=1", "v=2"}), true},
      {"the key in capitals, as DNS-SD keys go", ListOf({"TLS=1"}), true},
      {"twice, alike", ListOf({"tls=1", "Tls=1"}), true},
      {"the announcement the Server makes", ListOf({dnssd::EncryptsEntry}), true},
      {"other entries only", ListOf({"path=/", "v=2"}), false},
      {"tls=0", ListOf({"tls=0"}), false},
      {"the key without a value", ListOf({"tls"}), false},
      {"an empty value", ListOf({"tls="}), false},
      {"another value", ListOf({"tls=yes"}), false},
      {"a digit more", ListOf({"tls=10"}), false},
      {"a space after it", ListOf({"tls=1 "}), false},
      {"a space in the key", ListOf({"tls =1"}), false},
      {"a fullwidth one", ListOf({"tls=\xEF\xBC\x91"}), false},
      {"a NUL after it", ListOf({std::string("tls=1\0", 6)}), false},
      {"a NUL inside the key", ListOf({std::string("tl\0s=1", 6)}), false},
      {"a key that only starts alike", ListOf({"tlsx=1"}), false},
      {"a key that only ends alike", ListOf({"xtls=1"}), false},
      {"an empty key", ListOf({"=1"}), false},
      {"tls=1 then tls=0 disagree", ListOf({"tls=1", "tls=0"}), false},
      {"tls=0 then tls=1 disagree", ListOf({"tls=0", "tls=1"}), false},
      {"tls=1 beside a bare tls", ListOf({"tls", "tls=1"}), false},
      {"tls=1 padded to a string's 255 bytes", ListOf({"tls=1" + std::string(250, ' ')}), false},
      {"an entry longer than a TXT string can be", ListOf({"tls=1" + std::string(300, '1')}),
       false},
      {"a 255-byte key, then tls=1", ListOf({std::string(255, 't'), "tls=1"}), true},
      {"tls=1 after nine thousand empty strings", ListOf(withLast(Many(9000, ""), "tls=1")), true},
      {"tls=0 after nine thousand tls=1", ListOf(withLast(Many(9000, "tls=1"), "tls=0")), false},
      {"from the wire", ListFromWire("\x05tls=1"), true},
      {"from the wire, split in two strings", ListFromWire("\x03tls\x02=1"), false},
      {"from the wire, a length past the end", ListFromWire("\x06tls=1"), false},
      {"from the wire, a length byte with nothing after it", ListFromWire("\x05tls=1\x09"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dnssd::SaysItEncrypts(c.txt.get()), c.encrypts);
  }
}

}  // namespace
