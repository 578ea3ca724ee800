#include "fixture.hpp"

namespace db_app::testing {
namespace {

using SchemaTest = DatabaseTest;

TEST_F(SchemaTest, NewDatabaseReachesTheCurrentSchema) {
  migrate();
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                    "AND name NOT IN ('_sqlx_migrations', '_crvn_schema_compat')"),
            66);
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_master WHERE type = 'view'"), 4);
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 97);
  EXPECT_EQ(integer("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), 72);
  EXPECT_EQ(integer("SELECT count(*) FROM _sqlx_migrations WHERE success = 1 AND length(checksum) = 48"), 86);
}

// Each statement in turn, on the current schema with foreign keys enforced: accepted ("") or refused
// with the constraint named.
TEST_F(SchemaTest, DeliveryAndWebhookTablesKeepTheirChecksKeysAndCascade) {
  migrate();
  exec("PRAGMA foreign_keys = ON");
  const std::string hash(64, 'a');
  const auto state = [](const std::string& url, const std::string& workspace, const std::string& consumer,
                        const std::string& cursor) {
    return "INSERT INTO enterprise_session_delivery_state (server_url, workspace_id, consumer_id" +
           std::string(cursor.empty() ? "" : ", cursor") + ", updated_at) VALUES ('" + url + "', '" + workspace +
           "', '" + consumer + "'" + (cursor.empty() ? "" : ", " + cursor) + ", 't')";
  };
  const auto receipt = [](const std::string& url, const std::string& job, const std::string& revision,
                          const std::string& content_hash) {
    return "INSERT INTO enterprise_session_delivery_receipts (server_url, workspace_id, consumer_id, job_id, revision, "
           "content_hash, created_at, updated_at) VALUES ('" + url + "', 'w', 'c', '" + job + "', " + revision +
           ", '" + content_hash + "', 't', 't')";
  };
  const auto outbox = [](const std::string& source, const std::string& workspace, const std::string& session,
                         const std::string& revision) {
    return "INSERT INTO enterprise_session_completion_outbox (source_id, workspace_id, session_id, revision, "
           "created_at) VALUES ('" + source + "', '" + workspace + "', '" + session + "', " + revision + ", 't')";
  };
  const auto webhook = [](const std::string& id, const std::string& url, const std::string& secret,
                          const std::string& events, const std::string& active) {
    return "INSERT INTO webhook_endpoints (id, url, secret, events_json, active) VALUES ('" + id + "', '" + url +
           "', '" + secret + "', '" + events + "', " + active + ")";
  };
  const std::string check = "CHECK constraint failed", unique = "UNIQUE constraint failed",
                    foreign = "FOREIGN KEY constraint failed";
  const struct {
    std::string sql;
    std::string refusal;
  } cases[] = {
      {state("https://e", "w", "c", ""), ""},
      {state("https://e", "w", "c2", "5"), ""},
      {state("", "w", "c", ""), check},
      {state("https://e", "", "c", ""), check},
      {state("https://e", "w", "", ""), check},
      {state("https://e", "w", "c3", "-1"), check},
      {state("https://e", "w", "c", ""), unique},
      {receipt("https://e", "j", "1", hash), ""},
      {receipt("https://e", "j", "2", hash), ""},
      {receipt("https://e", "j", "1", hash), unique},
      {receipt("https://e", "j", "0", hash), check},
      {receipt("https://e", "", "1", hash), check},
      {receipt("https://e", "j", "3", std::string(63, 'a')), check},
      {receipt("https://e", "j", "3", std::string(65, 'a')), check},
      {receipt("https://other", "j", "1", hash), foreign},
      {outbox("src", "w", "s", "1"), ""},
      {outbox("src", "w", "s", "2"), unique},
      {outbox("", "w", "s", "1"), check},
      {outbox("src2", "", "s", "1"), check},
      {outbox("src2", "w", "", "1"), check},
      {outbox("src2", "w", "s", "0"), check},
      {webhook("e1", "https://hooks.example/x", "k", "[\"notes\"]", "1"), ""},
      {webhook("e2", "https://hooks.example/x ", "k", "[]", "1"), check},
      {webhook(" e2", "https://hooks.example/x", "k", "[]", "1"), check},
      {webhook("e2", "https://hooks.example/x", "", "[]", "1"), check},
      {webhook("e2", "https://hooks.example/x", "k", "[notes", "1"), check},
      {webhook("e2", "https://hooks.example/x", "k", "[]", "2"), check},
      {webhook("e1", "https://hooks.example/y", "k", "[]", "1"), unique},
  };
  for (const auto& c : cases) {
    auto done = conn().execute(c.sql);
    if (c.refusal.empty()) {
      EXPECT_TRUE(done.has_value()) << c.sql << ": " << done.error().to_string();
    } else {
      ASSERT_FALSE(done.has_value()) << c.sql;
      EXPECT_NE(done.error().to_string().find(c.refusal), std::string::npos) << c.sql << ": " << done.error().to_string();
    }
  }
  EXPECT_EQ(rows("SELECT consumer_id, cursor FROM enterprise_session_delivery_state ORDER BY consumer_id"),
            (std::vector<std::string>{"c|0", "c2|5"}));
  exec("INSERT INTO webhook_endpoints (id, url, secret) VALUES ('e3', 'https://hooks.example/z', 'k')");
  EXPECT_EQ(text("SELECT events_json || '|' || active || '|' || last_delivery_status FROM webhook_endpoints "
                 "WHERE id = 'e3'"),
            "[]|1|");

  // A state row takes its receipts with it, and no other consumer's.
  exec("INSERT INTO enterprise_session_delivery_receipts (server_url, workspace_id, consumer_id, job_id, revision, "
       "content_hash, created_at, updated_at) VALUES ('https://e', 'w', 'c2', 'j', 1, '" + hash + "', 't', 't')");
  exec("DELETE FROM enterprise_session_delivery_state WHERE consumer_id = 'c'");
  EXPECT_EQ(rows("SELECT consumer_id, job_id, revision FROM enterprise_session_delivery_receipts"),
            (std::vector<std::string>{"c2|j|1"}));
}

}  // namespace
}  // namespace db_app::testing
