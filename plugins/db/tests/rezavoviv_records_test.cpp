#include "db-plugin/rezavoviv_records.hpp"

#include <gtest/gtest.h>

namespace db_plugin {
namespace {

using db_app::RezavovivApiKey;
using db_app::RezavovivNoAuth;
using db_app::RezavovivRuntimeConfig;
using db_app::RezavovivTableSpec;
using db_app::RezavovivToken;

// A configuration object whose `auth` and remaining members the case supplies.
std::string config(const std::string& auth, const std::string& rest = R"("tables":[],"sync_interval_ms":30000)") {
  return R"({"connection_string":"c","auth":)" + auth + "," + rest + "}";
}

TEST(RezavovivConfigReader, ReadsTheKeyedAndPositionalForms) {
  const RezavovivRuntimeConfig plain{"c", RezavovivNoAuth{}, {}, 30000, std::nullopt, std::nullopt};
  auto with = [](auto change) {
    RezavovivRuntimeConfig out{"c", RezavovivNoAuth{}, {}, 30000, std::nullopt, std::nullopt};
    change(out);
    return out;
  };
  const struct {
    std::string text;
    RezavovivRuntimeConfig expected;
  } cases[] = {
      {config(R"({"type":"none"})"), plain},
      {config(R"({"type":"none"})", R"("tables":[],"sync_interval_ms":30000,"wait_ms":null,"max_retries":null)"),
       plain},
      {config(R"({"type":"none","api_key":5})"), plain},
      {config(R"(["none"])"), plain},
      {config(R"({"api_key":"k","type":"api_key"})"), with([](auto& c) { c.auth = RezavovivApiKey{"k"}; })},
      {config(R"({"type":"token","token":"t","extra":[1]})"), with([](auto& c) { c.auth = RezavovivToken{"t"}; })},
      {config(R"(["token","t"])"), with([](auto& c) { c.auth = RezavovivToken{"t"}; })},
      {config(R"({"type":"none"})", R"("x":1,"x":{"y":2},"tables":[],"sync_interval_ms":30000)"), plain},
      {config(R"({"type":"none"})", R"("tables":[],"sync_interval_ms":30000,"wait_ms":-5,"max_retries":3)"),
       with([](auto& c) {
         c.wait_ms = -5;
         c.max_retries = 3;
       })},
      {config(R"({"type":"none"})",
              R"("tables":[{"table_name":"e2ee_records","enabled":true,"crdt_algo":null},)"
              R"(["notes","cls",7,false]],"sync_interval_ms":30000)"),
       with([](auto& c) {
         c.tables = {RezavovivTableSpec{"e2ee_records", std::nullopt, std::nullopt, true},
                     RezavovivTableSpec{"notes", "cls", 7, false}};
       })},
      {R"(  ["c",{"type":"none"},[],30000,null,null]  )", plain},
  };
  for (const auto& c : cases) {
    auto read = read_rezavoviv_runtime_config(c.text);
    ASSERT_TRUE(read.has_value()) << c.text << "\n" << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(RezavovivConfigReader, RefusesWithTheReasonAndItsPosition) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {config(R"({"type":"api_key","token":"t"})"), "missing field `api_key` at line 1 column 62"},
      {config(R"({"type":"basic"})"), "unknown variant `basic`, expected one of `none`, `api_key`, `token` at line 1 column 47"},
      {config(R"({"type":"API_KEY"})"), "unknown variant `API_KEY`, expected one of `none`, `api_key`, `token` at line 1 column 49"},
      {config(R"({"type":5})"), "invalid type: integer `5`, expected variant identifier at line 1 column 41"},
      {config(R"({"type":"none","type":"none"})"), "duplicate field `type` at line 1 column 53"},
      {config(R"({"type":"api_key","api_key":"a","api_key":"b"})"), "duplicate field `api_key` at line 1 column 78"},
      {config("{}"), "missing field `type` at line 1 column 34"},
      {config("[]"), "missing field `type` at line 1 column 34"},
      {config(R"(["api_key"])"), "invalid length 0, expected struct variant RezavovivAuth::ApiKey with 1 element at line 1 column 43"},
      {config(R"(["token"])"), "invalid length 0, expected struct variant RezavovivAuth::Token with 1 element at line 1 column 41"},
      {config(R"(["token","a","b"])"), "invalid length 2, expected 1 element in sequence at line 1 column 49"},
      {config(R"("none")"), "invalid type: string \"none\", expected internally tagged enum RezavovivAuth at line 1 column 38"},
      {config(R"({"type":"none"})", R"("tables":[],"tables":[],"sync_interval_ms":30000)"),
       "duplicate field `tables` at line 1 column 68"},
      {config(R"({"type":"none"})", R"("tables":[],"sync_interval_ms":-1)"),
       "invalid value: integer `-1`, expected u64 at line 1 column 81"},
      {config(R"({"type":"none"})", R"("tables":[],"sync_interval_ms":1000.0)"),
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 85"},
      {config(R"({"type":"none"})", R"("tables":[],"sync_interval_ms":1,"wait_ms":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 110"},
      {config(R"({"type":"none"})", R"("tables":[],"sync_interval_ms":1,"max_retries":1e2)"),
       "invalid type: floating point `100.0`, expected i64 at line 1 column 98"},
      {config(R"({"type":"none"})", R"("tables":[{"table_name":"t"}],"sync_interval_ms":1)"),
       "missing field `enabled` at line 1 column 76"},
      {config(R"({"type":"none"})", R"("tables":null,"sync_interval_ms":1)"),
       "invalid type: unit value, expected a sequence at line 1 column 61"},
      {config(R"({"type":"none"})", R"("tables":[],"sync_interval_ms":1,"connection_string":null)"),
       "duplicate field `connection_string` at line 1 column 100"},
      {R"({"connection_string":"c","sync_interval_ms":1})", "missing field `auth` at line 1 column 46"},
      {R"({"connection_string":null})", "invalid type: unit value, expected a string at line 1 column 25"},
      {R"(["c",{"type":"none"},[],30000,null])",
       "invalid length 5, expected struct RezavovivRuntimeConfig with 6 elements at line 1 column 35"},
      {R"(["c",{"type":"none"},[],30000,null,null,1])", "trailing characters at line 1 column 41"},
      {R"(["c",{"type":"none"},[],30000,null,null,])", "trailing comma at line 1 column 41"},
      {config(R"({"type":"none"})") + " x", "trailing characters at line 1 column 87"},
      {"5", "invalid type: integer `5`, expected struct RezavovivRuntimeConfig at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"connection_string":"c)", "EOF while parsing a string at line 1 column 23"},
      {R"({"connection_string":"c","auth":{"type":"none"},"tables":[)", "EOF while parsing a list at line 1 column 58"},
      {R"({"connection_string":"c")", "EOF while parsing an object at line 1 column 24"},
      {R"({"connection_string":"c",)", "EOF while parsing a value at line 1 column 25"},
      {"{\n  \"connection_string\": true\n}", "invalid type: boolean `true`, expected a string at line 2 column 27"},
  };
  for (const auto& c : cases) {
    auto read = read_rezavoviv_runtime_config(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

TEST(RezavovivStatusWriter, WritesEveryMemberWithKeysInByteOrder) {
  RezavovivStatus idle;
  EXPECT_EQ(write_rezavoviv_status(idle).dump(),
            R"({"activity_log":[],"activity_paused":false,"configured":false,"consecutive_failures":0,)"
            R"("extension_loaded":false,"has_unsent_changes":null,"last_error":null,"last_error_kind":null,)"
            R"("last_sync":null,"last_sync_at_ms":null,"network_initialized":false,"rezavoviv_enabled":false,)"
            R"("running":false})");

  RezavovivStatus busy{.rezavoviv_enabled = true,
                       .extension_loaded = true,
                       .configured = true,
                       .running = true,
                       .network_initialized = true,
                       .last_sync = NetworkResult{std::nullopt,
                                                  db_app::NetworkReceiveResult{12, {"e2ee_records"}, 2, 4096, true,
                                                                               std::nullopt, std::nullopt}},
                       .last_sync_at_ms = 1767225600000,
                       .has_unsent_changes = false,
                       .last_error = "connection reset",
                       .last_error_kind = RezavovivErrorKind::transient,
                       .consecutive_failures = 1,
                       .activity_log = {{1767225500000, RezavovivActivityTrigger::manual,
                                         RezavovivActivityStatus::failed, 0, 0, "connection reset"},
                                        {1767225600000, RezavovivActivityTrigger::background,
                                         RezavovivActivityStatus::completed, 10, 4096, std::nullopt}}};
  EXPECT_EQ(write_rezavoviv_status(busy).dump(),
            R"({"activity_log":[{"error":"connection reset","received_bytes":0,"sent_bytes":0,"status":"failed",)"
            R"("timestamp_ms":1767225500000,"trigger":"manual"},{"error":null,"received_bytes":4096,"sent_bytes":10,)"
            R"("status":"completed","timestamp_ms":1767225600000,"trigger":"background"}],"activity_paused":false,)"
            R"("configured":true,"consecutive_failures":1,"extension_loaded":true,"has_unsent_changes":false,)"
            R"("last_error":"connection reset","last_error_kind":"transient",)"
            R"("last_sync":{"receive":{"bytes":4096,"chunks":2,"complete":true,"rows":12,"tables":["e2ee_records"]}},)"
            R"("last_sync_at_ms":1767225600000,"network_initialized":true,"rezavoviv_enabled":true,"running":true})");

  RezavovivStatus sent;
  sent.last_sync = NetworkResult{db_app::NetworkSendResult{"ok", 5, 4, 1, 100, nlohmann::json{{"code", 503}}},
                                 db_app::NetworkReceiveResult{0, {}, 0, 0, false, "timed out", nullptr}};
  EXPECT_EQ(write_rezavoviv_status(sent)["last_sync"].dump(),
            R"({"receive":{"bytes":0,"chunks":0,"complete":false,"error":"timed out","lastFailure":null,"rows":0,)"
            R"("tables":[]},"send":{"bytes":100,"chunks":1,"lastFailure":{"code":503},"localVersion":5,)"
            R"("serverVersion":4,"status":"ok"}})");
  sent.last_sync = NetworkResult{};
  EXPECT_EQ(write_rezavoviv_status(sent)["last_sync"].dump(), "{}");
}

}  // namespace
}  // namespace db_plugin
