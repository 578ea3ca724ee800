// apply_session_ingest through the real headless bridge, on a real database file.
#include <gtest/gtest.h>

#include <base/log.hpp>

#include "fixture.hpp"

namespace db_plugin {
namespace {

using nlohmann::json;
using testing::Database;
using testing::PluginApp;
using testing::rejected;
using testing::resolved;

json envelope() {
  return {{"schema_version", 1},
          {"source_id", "bot"},
          {"revision", 1},
          {"finalized", false},
          {"workspace_id", "ws-1"},
          {"owner_user_id", "u-1"},
          {"session",
           {{"id", "0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b"}, {"title", "Standup"}, {"status", "active"}, {"created_at", "2025-01-02T03:04:05.000Z"},
            {"updated_at", "2025-01-02T03:34:05.000Z"}}},
          {"transcripts",
           json::array({{{"id", "t-1"},
                         {"created_at", "2025-01-02T03:34:05.000Z"},
                         {"updated_at", "2025-01-02T03:34:05.000Z"},
                         {"words", json::array({{{"id", "w-1"}, {"text", "Hello"}, {"start_ms", 0}, {"end_ms", 400}}})}}})}};
}

json args(json value, std::string workspace = "ws-1") { return {{"workspaceId", workspace}, {"envelope", std::move(value)}}; }

struct IngestApp {
  std::shared_ptr<base::log::CapturingSubscriber> log = std::make_shared<base::log::CapturingSubscriber>();
  std::shared_ptr<base::log::Subscriber> previous = base::log::set_subscriber(log);
  Database database;
  PluginApp plugin{database};
  testing::BridgeClient client = plugin.connect();

  IngestApp() { EXPECT_EQ(resolved(client.call("plugin:db|wait_until_ready")), nullptr); }
  ~IngestApp() { base::log::set_subscriber(previous); }

  json call(json value, std::string workspace = "ws-1") {
    return client.call("plugin:db|apply_session_ingest", args(std::move(value), std::move(workspace)));
  }

  // "<target>|<workspace_id>|<error>" of each warning named `name`.
  std::vector<std::string> warnings(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& event : log->events()) {
      if (event.name != name) continue;
      std::string line = event.target;
      for (const auto& field : event.fields) {
        const auto* text = std::get_if<std::string>(&field.value);
        line += "|" + field.name + "=" + (text ? *text : base::log::format_value(field.value));
      }
      out.push_back(line);
    }
    return out;
  }
};

TEST(SessionIngestCommand, AppliesOnceAndRejectsWhatCanNeverApply) {
  IngestApp app;
  EXPECT_EQ(resolved(app.call(envelope())), "applied");
  EXPECT_EQ(resolved(app.call(envelope())), "already_applied");

  json retitled = envelope();
  retitled["session"]["title"] = "Other";
  EXPECT_EQ(resolved(app.call(retitled)), "rejected");
  EXPECT_EQ(resolved(app.call(envelope(), "ws-2")), "rejected");
  EXPECT_EQ(app.warnings("rejected permanent session ingest envelope"),
            (std::vector<std::string>{
                "db_plugin::commands|workspace_id=ws-1|error=revision 1 was already applied with different content",
                "db_plugin::commands|workspace_id=ws-2|error=workspace mismatch: expected 'ws-2', received 'ws-1'"}));

  json no_attachments = envelope();
  no_attachments["revision"] = 2;
  EXPECT_EQ(resolved(app.call(no_attachments)), "applied");
  EXPECT_EQ(resolved(app.call(json::array({1, "bot", 3}))), "rejected");
  EXPECT_EQ(resolved(app.call(json::object({{"schema_version", 1}}))), "rejected");
  for (const json& value : {json("x"), json(42), json(true), json(nullptr)}) {
    EXPECT_EQ(resolved(app.call(value)), "rejected") << value.dump();
  }
  EXPECT_EQ(app.warnings("rejected malformed session ingest envelope"),
            (std::vector<std::string>{
                "db_plugin::commands|workspace_id=ws-1|error=invalid length 3, expected struct SessionIngestEnvelope "
                "with 12 elements",
                "db_plugin::commands|workspace_id=ws-1|error=missing field `source_id`",
                "db_plugin::commands|workspace_id=ws-1|error=invalid type: string \"x\", expected struct "
                "SessionIngestEnvelope",
                "db_plugin::commands|workspace_id=ws-1|error=invalid type: integer `42`, expected struct "
                "SessionIngestEnvelope",
                "db_plugin::commands|workspace_id=ws-1|error=invalid type: boolean `true`, expected struct "
                "SessionIngestEnvelope",
                "db_plugin::commands|workspace_id=ws-1|error=invalid type: unit value, expected struct "
                "SessionIngestEnvelope"}));
  EXPECT_FALSE(rejected(app.client.call("plugin:db|apply_session_ingest", {{"envelope", envelope()}})).empty());
}

// A session id the vault would refuse as a folder name is refused before anything is written.
TEST(SessionIngestCommand, RejectsSessionIdsTheVaultRefuses) {
  IngestApp app;
  for (const std::string& id : {std::string("../../../../etc/passwd"),
                               std::string("0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b\0/x", 39), std::string("s-1")}) {
    json hostile = envelope();
    hostile["session"]["id"] = id;
    EXPECT_EQ(resolved(app.call(hostile)), "rejected") << id;
  }
  EXPECT_EQ(app.warnings("rejected permanent session ingest envelope"),
            std::vector<std::string>(3, "db_plugin::commands|workspace_id=ws-1|error=invalid session ingest envelope: "
                                        "session id must be a UUID"));
  auto reader = db_core::Connection::open({.path = app.database.path});
  auto count = reader->prepare("SELECT (SELECT count(*) FROM sessions) + (SELECT count(*) FROM transcripts)");
  ASSERT_TRUE(count && count->step().value_or(false));
  EXPECT_EQ(count->column_int64(0), 0);
}

TEST(SessionIngestCommand, ADatabaseFailureIsTheErrorAndNothingIsWritten) {
  IngestApp app;
  auto holder = db_core::Connection::open({.path = app.database.path});
  ASSERT_TRUE(holder->execute("BEGIN EXCLUSIVE"));
  const std::string error = rejected(app.call(envelope()));  // after the 5 s busy timeout
  EXPECT_TRUE(error.starts_with("could not apply session ingest envelope: ")) << error;
  ASSERT_TRUE(holder->execute("ROLLBACK"));
  EXPECT_TRUE(app.warnings("rejected permanent session ingest envelope").empty());
  EXPECT_EQ(resolved(app.call(envelope())), "applied");  // the same envelope, sent again
}

}  // namespace
}  // namespace db_plugin
