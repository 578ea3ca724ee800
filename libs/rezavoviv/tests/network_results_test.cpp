#include "rezavoviv/network_results.hpp"

#include <gtest/gtest.h>

#include <json/write.hpp>

#include <string>
#include <vector>

namespace rezavoviv {
namespace {

using nlohmann::json;

constexpr std::string_view kUntagged = "data did not match any variant of untagged enum NetworkStatusResponse";
constexpr std::string_view kNegative = "rezavoviv network versions must be non-negative";
constexpr std::string_view kGaps = "rezavoviv network gaps must be an array or null";

std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(ParseNetworkStatus, ReadsEitherForm) {
  struct Case {
    std::string text;
    NetworkStatus status;
  };
  const std::vector<Case> cases = {
      {R"({"data":{"lastConfirmedVersion":5,"gaps":null}})", {5, 5, {}, {}}},
      {R"({"lastOptimisticVersion":7,"lastConfirmedVersion":5,"gaps":[{"from":6,"to":7}],)"
       R"("failures":{"apply":{"table":"e2ee_records"},"check":null}})",
       {7, 5, {json{{"from", 6}, {"to", 7}}}, {json{{"table", "e2ee_records"}}, std::nullopt}}},
      {R"({"lastOptimisticVersion":null,"lastConfirmedVersion":3,"gaps":[1,"two"],"failures":null})",
       {3, 3, {json(1), json("two")}, {}}},
      // A null data is an ignored member of the bare form.
      {R"({"data":null,"lastConfirmedVersion":2,"gaps":[]})", {2, 2, {}, {}}},
      // The envelope wins over valid top-level members.
      {R"({"lastConfirmedVersion":1,"gaps":null,"data":{"lastConfirmedVersion":9,"gaps":null}})", {9, 9, {}, {}}},
      // An envelope that does not read falls back to the bare form.
      {R"({"data":{"gaps":null},"lastConfirmedVersion":4,"gaps":null})", {4, 4, {}, {}}},
      {R"({"data":{"lastConfirmedVersion":1,"gaps":null},"data":{"lastConfirmedVersion":2,"gaps":null},)"
       R"("lastConfirmedVersion":6,"gaps":null})",
       {6, 6, {}, {}}},
      {" \t\r\n{\"lastConfirmedVersion\":0,\"gaps\":null,\"unknown\":[{\"deep\":true}]}\n ", {0, 0, {}, {}}},
      {R"({"LastConfirmedVersion":-1,"lastConfirmedVersion":8,"gaps":null})", {8, 8, {}, {}}},
      {R"({"lastConfirmedVersion":1,"gaps":null,"failures":{}})", {1, 1, {}, {}}},
  };
  for (const auto& c : cases) {
    auto status = parse_network_status(c.text);
    ASSERT_TRUE(status.has_value()) << c.text << ": " << status.error().to_string();
    EXPECT_EQ(*status, c.status) << c.text;
  }
}

TEST(ParseNetworkStatus, RefusesWithItsThreeMessagesInOrder) {
  struct Case {
    std::string text;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {R"({"lastConfirmedVersion":1})", kUntagged},
      {R"({"gaps":null})", kUntagged},
      {R"({"lastConfirmedVersion":null,"gaps":null})", kUntagged},
      {R"({"lastConfirmedVersion":1.5,"gaps":null})", kUntagged},
      {R"({"lastConfirmedVersion":1e3,"gaps":null})", kUntagged},
      {R"({"lastConfirmedVersion":"3","gaps":null})", kUntagged},
      {R"({"lastConfirmedVersion":9223372036854775808,"gaps":null})", kUntagged},
      {R"({"lastConfirmedVersion":1,"gaps":null,"failures":true})", kUntagged},
      {R"({"lastConfirmedVersion":1,"gaps":null,"failures":3})", kUntagged},
      {R"({"lastConfirmedVersion":1,"gaps":null,"failures":"x"})", kUntagged},
      {R"({"lastConfirmedVersion":1,"lastConfirmedVersion":1,"gaps":null})", kUntagged},
      {R"({"lastConfirmedVersion":1,"gaps":null,"failures":{"apply":1,"apply":2}})", kUntagged},
      {"5", kUntagged},
      {"\"status\"", kUntagged},
      {"true", kUntagged},
      {"null", kUntagged},
      {R"({"lastConfirmedVersion":-1,"gaps":null})", kNegative},
      {R"({"lastOptimisticVersion":-2,"lastConfirmedVersion":3,"gaps":null})", kNegative},
      {R"({"lastConfirmedVersion":-1,"gaps":7})", kNegative},  // versions before gaps
      // The form is chosen before the checks: a negative envelope is not read again as bare.
      {R"({"data":{"lastConfirmedVersion":-1,"gaps":null},"lastConfirmedVersion":1,"gaps":null})", kNegative},
      {R"({"lastConfirmedVersion":1,"gaps":{}})", kGaps},
      {R"({"lastConfirmedVersion":1,"gaps":true})", kGaps},
      {R"({"lastConfirmedVersion":1,"gaps":0})", kGaps},
      {R"({"lastConfirmedVersion":1,"gaps":""})", kGaps},
  };
  for (const auto& c : cases) {
    auto status = parse_network_status(c.text);
    ASSERT_FALSE(status.has_value()) << c.text;
    EXPECT_EQ(status.error().to_string(), c.message) << c.text;
    EXPECT_FALSE(status.error().has_position()) << c.text;
  }
}

TEST(ParseNetworkStatus, SyntaxErrorsKeepTheReadersTextAndPosition) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"lastConfirmedVersion":1,"gaps":null} x)", "trailing characters at line 1 column 40"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"lastConfirmedVersion\":1,\n\"gaps\":nul}", "expected ident at line 2 column 11"},
  };
  for (const auto& [text, message] : cases) {
    auto status = parse_network_status(text);
    ASSERT_FALSE(status.has_value()) << text;
    EXPECT_EQ(status.error().to_string(), message) << text;
  }
}

TEST(ParseNetworkStatus, NestsAtMost127Levels) {
  // The document's object is the first level.
  auto deepest = parse_network_status(R"({"lastConfirmedVersion":1,"gaps":)" + nested_arrays(126) + "}");
  ASSERT_TRUE(deepest.has_value()) << deepest.error().to_string();
  EXPECT_EQ(deepest->gaps.size(), 1u);
  auto deeper = parse_network_status(R"({"lastConfirmedVersion":1,"gaps":)" + nested_arrays(127) + "}");
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().message, "recursion limit exceeded");
}

TEST(ParseNetworkResult, ReadsSendAndReceiveParts) {
  struct Case {
    std::string text;
    NetworkResult result;
  };
  const std::vector<Case> cases = {
      {"{}", {}},
      {R"({"send":null,"receive":null})", {}},
      {R"({"other":{"send":1},"x":[null]})", {}},
      {R"({"send":{"status":"synced","localVersion":4,"serverVersion":9}})",
       {NetworkSendResult{"synced", 4, 9, 0, 0, std::nullopt}, std::nullopt}},
      {R"({"send":{"status":"","localVersion":-1,"serverVersion":9223372036854775807,"chunks":2,"bytes":-3,)"
       R"("lastFailure":null,"Status":"ignored"}})",
       {NetworkSendResult{"", -1, 9223372036854775807, 2, -3, std::nullopt}, std::nullopt}},
      {R"({"send":{"status":"out-of-sync","localVersion":1,"serverVersion":0,"lastFailure":{}}})",
       {NetworkSendResult{"out-of-sync", 1, 0, 0, 0, json::object()}, std::nullopt}},
      {R"({"receive":{"rows":0,"tables":[]}})", {std::nullopt, NetworkReceiveResult{}}},
      {R"({"receive":{"rows":3,"tables":["e2ee_records"],"chunks":1,"bytes":900,"complete":true,"error":"",)"
       R"("lastFailure":false}})",
       {std::nullopt, NetworkReceiveResult{3, {"e2ee_records"}, 1, 900, true, "", json(false)}}},
      {R"({"receive":{"rows":1,"tables":["a"],"error":null},"send":{"status":"syncing","localVersion":2,)"
       R"("serverVersion":2}})",
       {NetworkSendResult{"syncing", 2, 2, 0, 0, std::nullopt}, NetworkReceiveResult{1, {"a"}, 0, 0, false}}},
  };
  for (const auto& c : cases) {
    auto result = parse_network_result(c.text);
    ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error().to_string();
    EXPECT_EQ(*result, c.result) << c.text;
  }
}

TEST(ParseNetworkResult, RefusesWithThePlaceOfTheFault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"send":{"status":"synced","localVersion":1}})", "missing field `serverVersion` at line 1 column 44"},
      {R"({"send":{"status":"synced","localVersion":1,"serverVersion":1,"chunks":null}})",
       "invalid type: null, expected i64 at line 1 column 75"},
      {R"({"send":{"status":"s","localVersion":1,"serverVersion":1,"chunks":3.0}})",
       "invalid type: floating point `3.0`, expected i64 at line 1 column 69"},
      {R"({"send":{"status":"s","localVersion":1,"serverVersion":1,"chunks":1e3}})",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 69"},
      {R"({"send":{"status":"s","localVersion":1,"serverVersion":1,"chunks":"3"}})",
       "invalid type: string \"3\", expected i64 at line 1 column 69"},
      {R"({"send":{"status":"s","localVersion":9223372036854775808,"serverVersion":1}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 56"},
      {R"({"send":{"Status":"s","localVersion":1,"serverVersion":1}})", "missing field `status` at line 1 column 57"},
      {R"({"send":null,"send":{"status":"s","localVersion":1,"serverVersion":1}})",
       "duplicate field `send` at line 1 column 19"},
      {R"({"receive":{"rows":1,"tables":null}})", "invalid type: null, expected a sequence at line 1 column 34"},
      {R"({"receive":{"rows":1,"tables":[1]}})", "invalid type: integer `1`, expected a string at line 1 column 32"},
      {R"({"receive":{"rows":1,"tables":[],"complete":null}})",
       "invalid type: null, expected a boolean at line 1 column 48"},
      {R"({"receive":{"tables":[]}})", "missing field `rows` at line 1 column 24"},
      {R"({"send":"synced"})", "invalid type: string \"synced\", expected struct NetworkSendResult at line 1 column 16"},
      {"[] ", "invalid length 0, expected struct NetworkResult with 2 elements at line 1 column 2"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [text, message] : cases) {
    auto result = parse_network_result(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().to_string(), message) << text;
  }
}

TEST(ParseNetworkResult, NestsAtMost127Levels) {
  const auto send_with = [](int levels) {
    return R"({"send":{"status":"s","localVersion":1,"serverVersion":1,"lastFailure":)" + nested_arrays(levels) +
           "}}";
  };
  auto deepest = parse_network_result(send_with(125));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().to_string();
  auto deeper = parse_network_result(send_with(126));
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error().message, "recursion limit exceeded");
  // Values under unknown keys count too.
  EXPECT_FALSE(parse_network_result(R"({"x":)" + nested_arrays(127) + "}").has_value());
}

TEST(NetworkResultWriter, WritesOptionalMembersOnlyWhenSet) {
  EXPECT_EQ(json::parse(::json::to_text(NetworkResult{})), json::object());
  const NetworkResult bare{NetworkSendResult{"synced", 4, 9, 0, 0, std::nullopt}, NetworkReceiveResult{}};
  EXPECT_EQ(json::parse(::json::to_text(bare)),
            json::parse(R"({"send":{"status":"synced","localVersion":4,"serverVersion":9,"chunks":0,"bytes":0},)"
                        R"("receive":{"rows":0,"tables":[],"chunks":0,"bytes":0,"complete":false}})"));
  const NetworkResult full{NetworkSendResult{"s", 1, 2, 3, 4, json{{"code", 503}}},
                           NetworkReceiveResult{5, {"a", "b"}, 6, 7, true, "", json::array()}};
  EXPECT_EQ(json::parse(::json::to_text(full)),
            json::parse(R"({"send":{"status":"s","localVersion":1,"serverVersion":2,"chunks":3,"bytes":4,)"
                        R"("lastFailure":{"code":503}},"receive":{"rows":5,"tables":["a","b"],"chunks":6,"bytes":7,)"
                        R"("complete":true,"error":"","lastFailure":[]}})"));
  // A null failure on input is absent on output.
  auto read = parse_network_result(R"({"send":{"status":"s","localVersion":1,"serverVersion":1,"lastFailure":null}})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(::json::to_text(*read), R"({"send":{"status":"s","localVersion":1,"serverVersion":1,"chunks":0,"bytes":0}})");
  EXPECT_EQ(::json::to_value(full), json::parse(::json::to_text(full)));
}

}  // namespace
}  // namespace rezavoviv
