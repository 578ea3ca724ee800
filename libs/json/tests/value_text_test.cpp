#include "json/value_text.hpp"

#include <gtest/gtest.h>

namespace json {
namespace {

TEST(JsonValueText, StringsGiveTheirContentsEverythingElseItsCompactText) {
  EXPECT_EQ(json_value_text(nullptr), std::nullopt);
  const struct {
    nlohmann::json value;
    std::string text;
  } cases[] = {
      {"a \"quoted\"\nline \xC3\xA9", "a \"quoted\"\nline \xC3\xA9"},
      {nullptr, "null"},
      {true, "true"},
      {false, "false"},
      {-42, "-42"},
      {18446744073709551615ull, "18446744073709551615"},
      {1.5, "1.5"},
      {nlohmann::json::parse(R"(["abc", 12, "", "x\"y", "\u00e9"])"), "[\"abc\",12,\"\",\"x\\\"y\",\"\xC3\xA9\"]"},
      {nlohmann::json::parse(R"({ "b": [1, {"z": 1, "a": 2}], "a": null })"), R"({"a":null,"b":[1,{"a":2,"z":1}]})"},
      {nlohmann::json::object(), "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_value_text(&c.value), c.text) << c.value.dump();
}

}  // namespace
}  // namespace json
