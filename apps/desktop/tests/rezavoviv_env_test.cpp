// Cloud-sync settings from CORVANE_REZAVOVIV_* variables.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <test-support/scoped_env.hpp>

#include "rezavoviv_env.hpp"

namespace brevanto {
namespace {

using Kind = RezavovivEnvError::Kind;

const char* const kVariables[] = {"CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH", "CORVANE_REZAVOVIV_E2EE_DATABASE_ID",
                                  "CORVANE_REZAVOVIV_API_KEY", "CORVANE_REZAVOVIV_TOKEN",
                                  "CORVANE_REZAVOVIV_INTERVAL_MS"};

const std::vector<RezavovivTableSpec> kTables{{"e2ee_records", std::nullopt, std::nullopt, true},
                                              {"sessions", std::nullopt, std::nullopt, false}};

// The read's result as one comparable text: "none", "error: <text>" or the config's parts.
std::string outcome(const std::map<std::string, std::string>& variables) {
  test_support::ScopedEnv env;
  for (const char* name : kVariables) env.unset(name);
  for (const auto& [name, value] : variables) env.set(name, value);
  const auto result = read_rezavoviv_env(kTables);
  if (!result) return "error: " + result.error().to_string();
  if (!*result) return "none";
  const RezavovivRuntimeConfig& config = **result;
  std::string auth = std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, RezavovivApiKey>) return "api_key=" + a.key;
        else if constexpr (std::is_same_v<A, RezavovivToken>) return "token=" + a.token;
        else return "none";
      },
      config.auth);
  return config.connection_string + " " + auth + " " + std::to_string(config.sync_interval_ms);
}

struct Case {
  std::string name;
  std::map<std::string, std::string> variables;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReadRezavovivEnv : public testing::TestWithParam<Case> {};

TEST_P(ReadRezavovivEnv, GivesNothingAConfigOrTheExactError) {
  EXPECT_EQ(outcome(GetParam().variables), GetParam().expected);
}

const std::string kDbError = "error: " + RezavovivEnvError{Kind::missing_database_id}.to_string();
const std::string kIntervalError = "error: CORVANE_REZAVOVIV_INTERVAL_MS must be a positive integer";
const std::map<std::string, std::string> kComplete{{"CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH", "1"},
                                                   {"CORVANE_REZAVOVIV_E2EE_DATABASE_ID", "db-1"},
                                                   {"CORVANE_REZAVOVIV_API_KEY", "k"}};

std::map<std::string, std::string> complete_with(const std::string& name, const std::string& value) {
  auto out = kComplete;
  out[name] = value;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Env, ReadRezavovivEnv,
    testing::Values(
        Case{"nothing_set", {}, "none"},
        Case{"switch_in_capitals_with_token",
             {{"CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH", " TRUE "},
              {"CORVANE_REZAVOVIV_E2EE_DATABASE_ID", "\u00a0db-1\t"},
              {"CORVANE_REZAVOVIV_TOKEN", " tok "}},
             "db-1 token=tok 30000"},
        Case{"switch_yes_alone",
             {{"CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH", "yes"}},
             "error: CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH must be true, false, 1, or 0"},
        Case{"switch_off_ignores_contradictions",
             {{"CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH", "0"},
              {"CORVANE_REZAVOVIV_API_KEY", "k"},
              {"CORVANE_REZAVOVIV_TOKEN", "t"},
              {"CORVANE_REZAVOVIV_INTERVAL_MS", "-1"}},
             "none"},
        Case{"switch_False", {{"CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH", "False"}}, "none"},
        Case{"switch_blank_is_unset", {{"CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH", "  "}}, "none"},
        Case{"switch_not_utf8_is_unset", {{"CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH", "tru\xff"}}, "none"},
        Case{"switch_on_nothing_else", {{"CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH", "1"}}, "none"},
        Case{"token_without_database_id",
             {{"CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH", "1"}, {"CORVANE_REZAVOVIV_TOKEN", "t"}},
             kDbError},
        Case{"database_id_only_spaces", complete_with("CORVANE_REZAVOVIV_E2EE_DATABASE_ID", "   "), kDbError},
        Case{"key_and_token", complete_with("CORVANE_REZAVOVIV_TOKEN", "t"),
             "error: configure only one of CORVANE_REZAVOVIV_API_KEY or CORVANE_REZAVOVIV_TOKEN"},
        Case{"database_id_only",
             {{"CORVANE_REZAVOVIV_ALLOW_STATIC_AUTH", "true"}, {"CORVANE_REZAVOVIV_E2EE_DATABASE_ID", "d"}},
             "error: CORVANE_REZAVOVIV_API_KEY or CORVANE_REZAVOVIV_TOKEN is required"},
        Case{"api_key", kComplete, "db-1 api_key=k 30000"},
        Case{"interval_plus", complete_with("CORVANE_REZAVOVIV_INTERVAL_MS", "+1500"), "db-1 api_key=k 1500"},
        Case{"interval_blank", complete_with("CORVANE_REZAVOVIV_INTERVAL_MS", "   "), "db-1 api_key=k 30000"},
        Case{"interval_zero", complete_with("CORVANE_REZAVOVIV_INTERVAL_MS", "0"), kIntervalError},
        Case{"interval_bad_after_good_credentials", complete_with("CORVANE_REZAVOVIV_INTERVAL_MS", "1.5"),
             kIntervalError}),
    [](const auto& info) { return info.param.name; });

TEST(ReadRezavovivEnvConfig, CarriesTheTablesAndFixedRetrySettings) {
  test_support::ScopedEnv env;
  for (const char* name : kVariables) env.unset(name);
  for (const auto& [name, value] : kComplete) env.set(name, value);
  const auto result = read_rezavoviv_env(kTables);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ((*result)->tables, kTables);
  EXPECT_EQ((*result)->wait_ms, 5000u);
  EXPECT_EQ((*result)->max_retries, 3u);
}

TEST(ParseRezavovivInterval, AcceptsOnlyPositiveWholeNumbersThatFit) {
  const struct {
    std::string text;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"+1500", 1500},
      {"1", 1},
      {"18446744073709551615", 18446744073709551615ull},
      {"0", std::nullopt},
      {"+0", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"1 5", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"+-5", std::nullopt},
      {"5ms", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rezavoviv_interval(c.text);
    if (c.value) {
      EXPECT_EQ(parsed, *c.value) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().kind, Kind::invalid_interval) << c.text;
    }
  }
}

}  // namespace
}  // namespace brevanto
