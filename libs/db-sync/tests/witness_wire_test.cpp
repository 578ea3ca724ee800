#include <gtest/gtest.h>

#include "db-sync/witness/wire.hpp"

namespace db_sync {
namespace {

constexpr std::string_view kPage =
    R"({"initialized":true,"initializedAt":"2026-12-29T10:00:00.000Z","headSequence":2,"throughSequence":2,)"
    R"("nextAfterSequence":2,"events":[{"sequence":2,"recordId":"r","payloadHash":"h","payload":"p"}]})";

TEST(WitnessWire, RepliesAreReadStrictly) {
  struct Case {
    std::string body;
    bool page, publish, wait;
  };
  const std::vector<Case> cases = {
      {std::string(kPage), true, false, false},
      {" \t\r\n" + std::string(kPage) + "\n", true, false, false},
      {R"({"initialized":false,"headSequence":0,"throughSequence":0,"nextAfterSequence":0,"events":[]})", true, false,
       false},
      {R"({"initialized":false,"initializedAt":null,"headSequence":0,"throughSequence":0,"nextAfterSequence":0,"events":[]})",
       true, false, false},
      {R"({"initializedAt":"x","headSequence":18446744073709551615})", false, true, false},
      {R"({"initializedAt":null,"headSequence":1})", false, false, false},
      {R"({"initialized":true,"headSequence":5})", false, false, true},
      {R"({"initialized":true,"headSequence":5,"extra":1})", false, false, false},
      {R"({"initialized":true,"headSequence":5,"headSequence":5})", false, false, false},
      {R"({"initialized":true,"headSequence":1.0})", false, false, false},
      {R"({"initialized":true,"headSequence":-1})", false, false, false},
      {R"({"initialized":true,"headSequence":18446744073709551616})", false, false, false},
      {R"({"initialized":true,"headSequence":5} x)", false, false, false},
      {R"({"initialized":true,"headSequence":5}{})", false, false, false},
      {R"({"Initialized":true,"headSequence":5})", false, false, false},
      {R"({"initialized":"true","headSequence":5})", false, false, false},
      {"\v" R"({"initialized":true,"headSequence":5})", false, false, false},
      {"{}", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(witness_read_page_reply(c.body).has_value(), c.page) << c.body;
    EXPECT_EQ(witness_publish_reply(c.body).has_value(), c.publish) << c.body;
    EXPECT_EQ(witness_wait_reply(c.body).has_value(), c.wait) << c.body;
  }
  auto page = witness_read_page_reply(kPage);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->initialized_at, "2026-12-29T10:00:00.000Z");
  ASSERT_EQ(page->events.size(), 1u);
  EXPECT_EQ(page->events[0].payload, "p");
  EXPECT_FALSE(witness_read_page_reply(cases[3].body)->initialized_at.has_value());
  // An event with an extra key or a missing one fails the page.
  std::string extra(kPage);
  extra.replace(extra.find(R"("payload":"p")"), 13, R"("payload":"p","x":1)");
  EXPECT_FALSE(witness_read_page_reply(extra).has_value());
}

TEST(WitnessWire, PublishBodyIsCompactInKeyOrderAndEscaped) {
  EXPECT_EQ(witness_publish_body_text({.initialize = false}), R"({"initialize":false,"events":[]})");
  PublishRequest request{.initialize = true, .events = {{"r1", "h1", "a\"b\nc\\"}}};
  const auto text = witness_publish_body_text(request);
  EXPECT_EQ(text, R"({"initialize":true,"events":[{"recordId":"r1","payloadHash":"h1","payload":"a\"b\nc\\"}]})");
  auto back = sync_relay::read_publish_request(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->events[0].payload, "a\"b\nc\\");
}

}  // namespace
}  // namespace db_sync
