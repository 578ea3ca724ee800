#include "ticket-interface/collection.hpp"

#include <gtest/gtest.h>

namespace ticket_interface {
namespace {

TEST(CollectionRef, ReadsWhatTheServiceSendsSkippingWhatItAdds) {
  const struct {
    std::string text;
    CollectionRef expected;
  } cases[] = {
      {R"({"id":"42","name":"acme/app","key":"acme/app","url":"https://github.test/acme/app"})",
       {"42", "acme/app", "acme/app", "https://github.test/acme/app"}},
      {R"({"provider":"linear","url":null,"name":"Engineering","id":"t1","key":"ENG","members":[{"a":1}]})",
       {"t1", "Engineering", "ENG", std::nullopt}},
      {R"({"id":"t2","name":"Design"})", {"t2", "Design", std::nullopt, std::nullopt}},
      {R"(["t3","Ops",null,"https://linear.test/ops"])", {"t3", "Ops", std::nullopt, "https://linear.test/ops"}},
  };
  for (const auto& c : cases) {
    auto read = read_collection_ref(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << "\n" << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(CollectionRef, RefusesWithTheReasonAndItsPosition) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"id":"t1"})", "missing field `name` at line 1 column 11"},
      {R"({"name":"x"})", "missing field `id` at line 1 column 12"},
      {R"({"id":"t1","name":"x","id":"t2"})", "duplicate field `id` at line 1 column 26"},
      {R"({"id":7,"name":"x"})", "invalid type: integer `7`, expected a string at line 1 column 7"},
      {R"(["t1","x"])", "invalid length 2, expected struct CollectionRef with 4 elements at line 1 column 10"},
      {R"("t1")", "invalid type: string \"t1\", expected struct CollectionRef at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto read = read_collection_ref(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace ticket_interface
