// What the relay's token is bound to: the relay addresses the set-up keeps, the addresses that lie on
// the relay (where an empty token of the configuration becomes the relay's own), and the token cut out
// of what goes back to a page.
#include <gtest/gtest.h>

#include "db-plugin/relay_setup.hpp"

namespace db_plugin {
namespace {

TEST(RelaySetup, AddressesTheTokenIsBoundTo) {
  const std::pair<const char*, std::optional<std::string>> bases[] = {
      {" http://127.0.0.1:8787/ ", "http://127.0.0.1:8787"},
      {"https://relay.example.org/base//", "https://relay.example.org/base"},
      {"ftp://relay.example.org", std::nullopt},
      {"127.0.0.1:8787", std::nullopt},
      {"http://user:pw@127.0.0.1:8787", std::nullopt},
      {"http://127.0.0.1:8787/?q=1", std::nullopt},
      {"http://127.0.0.1:8787/#f", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [typed, base] : bases) EXPECT_EQ(relay_base(typed), base) << typed;

  const std::string base = "http://127.0.0.1:8787";
  const std::pair<const char*, bool> urls[] = {
      {"http://127.0.0.1:8787", true},
      {"http://127.0.0.1:8787/witness/a", true},
      {"http://127.0.0.1:87870/witness/a", false},
      {"http://127.0.0.1:8787@collector.example/witness/a", false},
      {"http://127.0.0.1:8787.collector.example/", false},
      {"https://127.0.0.1:8787/witness/a", false},
      {"http://127.0.0.1:8788/witness/a", false},
      {"rezavoviv://127.0.0.1:8787/db", false},
      {"", false},
  };
  for (const auto& [url, on] : urls) EXPECT_EQ(on_relay(base, url), on) << url;
  EXPECT_TRUE(on_relay("https://relay.example.org/base", "https://relay.example.org/base/db/a"));
  EXPECT_FALSE(on_relay("https://relay.example.org/base", "https://relay.example.org/basement/db/a"));

  EXPECT_EQ(without_token(R"({"token":"t0k","e2eeWitness":{"accessToken":"t0k"}})", "t0k"),
            R"({"token":"","e2eeWitness":{"accessToken":""}})");
  EXPECT_EQ(without_token("t0kt0k left", "t0k"), " left");
  EXPECT_EQ(without_token("kept", ""), "kept");
}

}  // namespace
}  // namespace db_plugin
