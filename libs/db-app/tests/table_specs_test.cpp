#include "db-app/table_specs.hpp"

#include <json/read.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace db_app {
namespace {

TEST(TableSpecs, ListHoldsTwentyThreeTablesInOrderWithOnlyEncryptedRecordsEnabled) {
  const auto specs = rezavoviv_table_specs();
  ASSERT_EQ(specs.size(), 23u);
  EXPECT_EQ(specs.front().table_name, "action_items");
  EXPECT_EQ(specs.back().table_name, "workspaces");
  EXPECT_TRUE(std::is_sorted(specs.begin(), specs.end(),
                             [](const auto& a, const auto& b) { return a.table_name < b.table_name; }));
  EXPECT_EQ(std::count_if(specs.begin(), specs.end(), [](const auto& s) { return s.enabled; }), 1);
  EXPECT_TRUE(std::find_if(specs.begin(), specs.end(), [](const auto& s) {
                return s.table_name == "e2ee_records" && s.enabled;
              }) != specs.end());
  EXPECT_EQ(rezavoviv_table_specs().data(), specs.data()) << "built once per process";
}

TEST(TableSpecs, JsonFormReadsEntriesStrictly) {
  auto full = json::from_text<RezavovivTableSpec>(
      R"({"table_name":"sessions","crdt_algo":"cls","init_flags":3,"enabled":true})");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(*full, (RezavovivTableSpec{"sessions", "cls", 3, true}));

  auto nulls = json::from_text<RezavovivTableSpec>(R"({"table_name":"tags","crdt_algo":null,"enabled":false})");
  ASSERT_TRUE(nulls) << nulls.error().to_string();
  EXPECT_EQ(*nulls, (RezavovivTableSpec{"tags", std::nullopt, std::nullopt, false}));

  struct Refused {
    const char* text;
    const char* error;
  };
  const Refused cases[] = {
      {R"({"enabled":true})", "missing field `table_name` at line 1 column 16"},
      {R"({"table_name":"tags"})", "missing field `enabled` at line 1 column 21"},
      {R"({"table_name":"tags","enabled":true,"enabled":false})", "duplicate field `enabled` at line 1 column 45"},
      {R"({"table_name":"tags","init_flags":1.5,"enabled":true})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 37"},
      {R"({"table_name":"tags","init_flags":9223372036854775808,"enabled":true})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 53"},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<RezavovivTableSpec>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().to_string(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace db_app
