// The name the Server is announced under: Avahi refuses a name longer than a DNS label's 63
// bytes or one cut inside a character, and the Server would then not be announced at all.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
