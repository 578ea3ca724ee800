#include "db-reactive/records.hpp"

#include <gtest/gtest.h>
#include <json/write.hpp>

#include "db-reactive/query_event.hpp"

namespace db_reactive {
namespace {

using nlohmann::json;

TEST(Records, TargetsAreWrittenSortedByKindThenBytes) {
  const auto analysis = DependencyAnalysis::reactive({
      DependencyTarget::virtual_table("a_fts"),
      DependencyTarget::table("tags"),
      DependencyTarget::table("calendars"),
      DependencyTarget::table("tag"),
  });
  const SubscriptionRegistration registration{"0b0c-id", analysis};
  EXPECT_EQ(::json::to_text(registration),
            R"({"id":"0b0c-id","analysis":{"kind":"reactive","data":{"targets":[)"
            R"({"kind":"table","data":"calendars"},{"kind":"table","data":"tag"},{"kind":"table","data":"tags"},)"
            R"({"kind":"virtual_table","data":"a_fts"}]}}})");
  EXPECT_EQ(::json::to_text(DependencyAnalysis::non_reactive("query has no reactive dependencies")),
            R"({"kind":"non_reactive","data":{"reason":"query has no reactive dependencies"}})");
  EXPECT_NE(DependencyTarget::table("x"), DependencyTarget::virtual_table("x"));
}

TEST(Records, ErrorTexts) {
  EXPECT_EQ(LiveQueryError(LiveQueryError::SubscriptionNotFound{"abc"}).to_string(), "subscription not found: abc");
  EXPECT_EQ(LiveQueryError(LiveQueryError::SendFailed{"live query renderer has closed"}).to_string(),
            "failed to send query event: live query renderer has closed");
}

TEST(QueryEvents, EqualityIsStrictAboutNumberKinds) {
  struct Case {
    QueryEvent a;
    QueryEvent b;
    bool same;
  };
  const std::vector<Case> cases{
      {QueryEvent::result({json{{"n", 1}}}), QueryEvent::result({json{{"n", 1}}}), true},
      {QueryEvent::result({json{{"n", 1}}}), QueryEvent::result({json{{"n", 1.0}}}), false},
      {QueryEvent::result({json{{"n", 1u}}}), QueryEvent::result({json{{"n", 1}}}), true},
      {QueryEvent::result({json{{"n", -1}}}), QueryEvent::result({json{{"n", std::uint64_t(-1)}}}), false},
      {QueryEvent::result({json{{"b", json::array({0, 255})}}}), QueryEvent::result({json{{"b", json::array({0, 255})}}}), true},
      {QueryEvent::result({json{{"a", 1}}}), QueryEvent::result({json{{"a", 1}}, json{{"a", 1}}}), false},
      {QueryEvent::result({json{{"a", 1}}}), QueryEvent::result({json{{"b", 1}}}), false},
      {QueryEvent::result({}), QueryEvent::error(""), false},
      {QueryEvent::error("no such table: x"), QueryEvent::error("no such table: x"), true},
      {QueryEvent::error("a"), QueryEvent::error("b"), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(same_event(cases[i].a, cases[i].b), cases[i].same) << "case " << i;
    EXPECT_EQ(same_event(cases[i].b, cases[i].a), cases[i].same) << "case " << i << " reversed";
  }
}

}  // namespace
}  // namespace db_reactive
