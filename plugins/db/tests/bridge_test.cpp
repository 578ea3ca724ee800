// The commands through the real headless bridge, on a real database file.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <e2ee/keys.hpp>

#include "fixture.hpp"

namespace db_plugin {
namespace {

using nlohmann::json;
using testing::Database;
using testing::execute_args;
using testing::PluginApp;
using testing::rejected;
using testing::resolved;

json statement(std::string sql, json params, json expected = nullptr) {
  json s{{"sql", std::move(sql)}, {"params", std::move(params)}};
  if (!expected.is_null()) s["expectedRowsAffected"] = std::move(expected);
  return s;
}

struct ReadyApp {
  Database database;
  PluginApp plugin{database};
  testing::BridgeClient client = plugin.connect();
  ReadyApp() { EXPECT_EQ(resolved(client.call("plugin:db|wait_until_ready")), nullptr); }
};

TEST(BridgeTest, ExecuteWaitsForTheMigrationsThatStartUpRuns) {
  // Another connection holds the write lock, so the start-up's migrations wait for it.
  Database database;
  auto holder = db_core::Connection::open({.path = database.path});
  ASSERT_TRUE(holder->execute("BEGIN EXCLUSIVE"));
  PluginApp plugin(database);
  auto client = plugin.connect();
  const auto pending = client.send("plugin:db|execute", execute_args("SELECT count(*) AS n FROM sessions"));
  EXPECT_NE(resolved(client.call("plugin:db|get_startup_status"))["phase"], "ready");
  ASSERT_TRUE(holder->execute("ROLLBACK"));
  EXPECT_EQ(resolved(client.answer(pending)), json::parse(R"([{"n":0}])"));
  EXPECT_EQ(resolved(client.call("plugin:db|wait_until_ready")), nullptr);
  auto status = resolved(client.call("plugin:db|get_startup_status"));
  status.erase("libraryChecked");  // the check after start runs on its own
  EXPECT_EQ(status, json::parse(R"({"phase":"ready","migrationCurrent":null,"migrationTotal":null,"problem":null,"notices":[]})"));
}

TEST(BridgeTest, AFailedStartUpIsReportedAndDataCommandsFailWithTheMigrationText) {
  Database database(testing::require_newer_build);
  PluginApp plugin(database);
  auto client = plugin.connect();
  const auto failure = rejected(client.call("plugin:db|wait_until_ready"));
  EXPECT_TRUE(failure.starts_with("the database was created by a newer version of Brevanto: it requires migration "
                                  "99990101000000, but this build only includes migrations up to "))
      << failure;
  EXPECT_EQ(rejected(client.call("plugin:db|wait_until_ready")), failure);
  EXPECT_EQ(resolved(client.call("plugin:db|get_startup_status")),
            json::parse(R"({"phase":"failed","migrationCurrent":null,"migrationTotal":null,)"
                        R"("problem":{"kind":"newer_version","path":""},"libraryChecked":true,"notices":[]})"));
  EXPECT_EQ(rejected(client.call("plugin:db|execute", execute_args("SELECT 1"))), failure);
  EXPECT_EQ(rejected(client.call("plugin:db|execute_transaction", {{"statements", json::array()}})), failure);
}

TEST(BridgeTest, RefusesBadArgumentsBeforeRunningAnything) {
  ReadyApp t;
  const struct {
    std::string cmd;
    json args;
    std::string error;
  } cases[] = {
      {"execute", {{"params", json::array()}},
       "invalid args `sql` for command `execute`: command execute missing required key sql"},
      {"execute", {{"sql", "SELECT 1"}, {"params", nullptr}},
       "invalid args `params` for command `execute`: invalid type: null, expected a sequence"},
      {"execute_proxy", {{"sql", "SELECT 1"}, {"params", json::array()}},
       "invalid args `method` for command `execute_proxy`: command execute_proxy missing required key method"},
      {"execute_proxy", {{"sql", "not sql at all"}, {"params", json::array()}, {"method", "ALL"}},
       "invalid query method: ALL"},
      {"execute_proxy", {{"sql", "SELECT 1"}, {"params", json::array()}, {"method", ""}}, "invalid query method: "},
      {"execute_transaction", {{"statements", json::array({{{"sql", "DELETE FROM tags"}}})}},
       "invalid args `statements` for command `execute_transaction`: missing field `params`"},
      {"execute_transaction", {{"statements", json::array({statement("DELETE FROM tags", json::array(), -1)})}},
       "invalid args `statements` for command `execute_transaction`: invalid value: integer `-1`, expected u64"},
      {"execute_transaction", {{"statements", json::array({statement("DELETE FROM tags", json::array(), 1.5)})}},
       "invalid args `statements` for command `execute_transaction`: invalid type: floating point `1.5`, expected u64"},
      {"execute_transaction", {{"statements", json::array({json::array({"DELETE FROM tags"})})}},
       "invalid args `statements` for command `execute_transaction`: invalid length 1, expected struct "
       "TransactionStatement with 3 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(rejected(t.client.call("plugin:db|" + c.cmd, c.args)), c.error) << c.cmd;
  EXPECT_EQ(rejected(t.client.call("plugin:db|Execute", execute_args("SELECT 1"))), "command plugin:db|Execute not found");
}

TEST(BridgeTest, TheActivityCommandsAnswerNullOrTheirCheckText) {
  ReadyApp t;
  const json capture{{"activity", "capture"}, {"key", "s1:t1"}};
  EXPECT_EQ(resolved(t.client.call("plugin:db|begin_rezavoviv_activity", capture)), nullptr);
  EXPECT_TRUE(t.plugin.runtime()->e2ee_sync()->rezavoviv_activity_named("capture"));
  EXPECT_EQ(rejected(t.client.call("plugin:db|begin_rezavoviv_activity", {{"activity", "capture"}, {"key", " "}})),
            "RezavOviv activity key cannot be empty");
  EXPECT_EQ(resolved(t.client.call("plugin:db|end_rezavoviv_activity", capture)), nullptr);
  EXPECT_FALSE(t.plugin.runtime()->e2ee_sync()->rezavoviv_activity_active());
}

// A page names no recipient and no rotation of a workspace key: the sealing of keys it names is no
// command, and the back end's own step reaches only a server set up in Settings > Sync.
TEST(BridgeTest, APageCannotHaveAWorkspaceKeySealedToKeysItNames) {
  ReadyApp t;
  const std::string account = "0f8fad5b-d9cb-469f-a165-70867728950e";
  std::array<std::uint8_t, 32> root_bytes{};
  root_bytes.fill(7);
  const e2ee::RecoveryKey root(root_bytes);
  ASSERT_TRUE(t.plugin.runtime()->e2ee_sync()->install_workspace_keys(account, root, {}));
  const auto page_key = e2ee::e2ee_member_public_key_text(*e2ee::e2ee_member_identity(root));
  const json recipients = json::array({{{"userId", account}, {"publicKey", page_key}}});
  EXPECT_EQ(rejected(t.client.call("plugin:db|seal_workspace_e2ee_key_for_recipients",
                                   {{"accountUserId", account}, {"workspaceId", account}, {"recipients", recipients},
                                    {"rotate", false}, {"sourceGrant", nullptr}})),
            "command plugin:db|seal_workspace_e2ee_key_for_recipients not found");
  EXPECT_EQ(rejected(t.client.call("plugin:db|share_workspace_e2ee_key",
                                   {{"accountUserId", account}, {"workspaceId", account}, {"recipients", recipients},
                                    {"rotate", true}})),
            "Enter your relay's address and account token in Settings > Sync before giving workspace keys.");
}

TEST(BridgeTest, ExecuteAndProxyShapeRows) {
  ReadyApp t;
  EXPECT_EQ(resolved(t.client.call("plugin:db|execute", execute_args("SELECT 1 AS b, 2 AS a, 3 AS a"))),
            json::parse(R"([{"a":3,"b":1}])"));
  const std::string two_rows = "SELECT 1, 10 UNION ALL SELECT 2, 20";
  const struct {
    std::string sql;
    std::string method;
    json rows;
  } cases[] = {
      {two_rows, "all", json::parse("[[1,10],[2,20]]")}, {two_rows, "values", json::parse("[[1,10],[2,20]]")},
      {two_rows, "get", json::parse("[1,10]")},          {two_rows, "run", json::array()},
      {"SELECT 1 WHERE 0", "get", json::array()},
  };
  for (const auto& c : cases) {
    json args = execute_args(c.sql);
    args["method"] = c.method;
    EXPECT_EQ(resolved(t.client.call("plugin:db|execute_proxy", args)), json({{"rows", c.rows}})) << c.method;
  }
}

// A numbered placeholder takes the parameter of its number, wherever it stands; a named one is refused
// rather than given whatever parameter its position would have meant.
TEST(BridgeTest, PlaceholdersTakeTheParameterTheyNameOrAreRefused) {
  ReadyApp t;
  const std::string unsupported = "encountered unexpected or invalid data: unsupported SQL parameter format: ";
  const std::string non_integer =
      "encountered unexpected or invalid data: parameters with non-integer names are not currently supported: ";
  const struct {
    std::string sql;
    json params;
    json rows;  // null: refused with `refusal`
    std::string refusal;
  } cases[] = {
      {"SELECT $2 AS a, $1 AS b", {1, 2}, json::parse(R"([{"a":2,"b":1}])"), ""},
      {"SELECT ?2 AS a, ?1 AS b", {1, 2}, json::parse(R"([{"a":2,"b":1}])"), ""},
      {"SELECT ?1 AS a, ?1 AS b", {5}, json::parse(R"([{"a":5,"b":5}])"), ""},
      {"SELECT $1 AS a, $1 AS b, $3 AS c", {5}, json::parse(R"([{"a":5,"b":5,"c":null}])"), ""},
      {"SELECT ? AS a, ? AS b", {5}, json::parse(R"([{"a":5,"b":null}])"), ""},
      {"SELECT ? AS a", {5, 6}, json::parse(R"([{"a":5}])"), ""},
      // A bare `?` after a numbered one takes one past the highest number before it, as SQLite numbers it.
      {"SELECT ?2 AS a, ? AS b", {10, 20, 30}, json::parse(R"([{"a":20,"b":30}])"), ""},
      {"SELECT ? AS a, ?3 AS b, ? AS c", {10, 20, 30, 40}, json::parse(R"([{"a":10,"b":30,"c":40}])"), ""},
      {"SELECT :a AS a", {5}, nullptr, unsupported + ":a"},
      {"SELECT ? AS a, @b AS b", {5, 6}, nullptr, unsupported + "@b"},
      {"SELECT :a AS a", json::array(), nullptr, unsupported + ":a"},
      {"SELECT $a AS a", {5}, nullptr, non_integer + "a"},
  };
  for (const auto& c : cases) {
    const auto answer = t.client.call("plugin:db|execute", execute_args(c.sql, c.params));
    if (c.rows.is_null()) EXPECT_EQ(rejected(answer), c.refusal) << c.sql;
    else EXPECT_EQ(resolved(answer), c.rows) << c.sql;
  }

  // Written in another order than the columns, the values still land in the columns they name, in a
  // transaction and through the proxy alike; a named placeholder writes nothing.
  EXPECT_EQ(resolved(t.client.call("plugin:db|execute_transaction",
                                   {{"statements", json::array({statement("INSERT INTO tags (id, name) VALUES ($2, $1)",
                                                                          {"Alpha", "t1"})})}})),
            json::parse("[1]"));
  json proxy = execute_args("INSERT INTO tags (name, id) VALUES ($2, $1)", {"t2", "Beta"});
  proxy["method"] = "run";
  EXPECT_EQ(resolved(t.client.call("plugin:db|execute_proxy", proxy)), json({{"rows", json::array()}}));
  EXPECT_EQ(rejected(t.client.call("plugin:db|execute_transaction",
                                   {{"statements", json::array({statement("INSERT INTO tags (id, name) VALUES (:id, 'x')",
                                                                          {"t3"})})}})),
            unsupported + ":id");
  EXPECT_EQ(resolved(t.client.call("plugin:db|execute", execute_args("SELECT id, name FROM tags ORDER BY id"))),
            json::parse(R"([{"id":"t1","name":"Alpha"},{"id":"t2","name":"Beta"}])"));
  // A live query binds the same way.
  const auto subscribed = t.client.call(
      "plugin:db|subscribe", {{"sql", "SELECT name FROM tags WHERE id = $2 OR name = $1 ORDER BY id"}, {"params", {"Beta", "t1"}},
                              {"onEvent", "__CHANNEL__:9"}});
  ASSERT_EQ(resolved(subscribed)["analysis"]["kind"], "reactive") << subscribed.dump();
  EXPECT_EQ(t.client.next_other_text(),
            R"({"type":"channel","channel":9,"index":0,"message":{"event":"result","data":[{"name":"Alpha"},{"name":"Beta"}]}})");
}

TEST(BridgeTest, ATransactionOpenedThroughExecuteDoesNotOutliveTheCall) {
  ReadyApp t;
  EXPECT_EQ(resolved(t.client.call("plugin:db|execute", execute_args("BEGIN IMMEDIATE; INSERT INTO tags (id, name) VALUES ('t1', 'x')"))),
            json::array());
  // Had the write lock stayed taken, this transaction would fail busy; had the insert been kept, it would
  // see the row.
  EXPECT_EQ(resolved(t.client.call("plugin:db|execute_transaction",
                                   {{"statements", json::array({statement("DELETE FROM tags", json::array())})}})),
            json::parse("[0]"));
}

TEST(BridgeTest, ExecuteTransactionCommitsEveryStatementOrNone) {
  ReadyApp t;
  auto run = [&](json statements) { return t.client.call("plugin:db|execute_transaction", {{"statements", statements}}); };
  auto tag_ids = [&] { return resolved(t.client.call("plugin:db|execute", execute_args("SELECT id FROM tags ORDER BY id"))); };

  EXPECT_EQ(resolved(run(json::array())), json::array());
  EXPECT_EQ(resolved(run(json::array({statement("INSERT INTO tags (id, name) VALUES (?, ?)", {"a", "A"}, 1),
                                      json::array({"INSERT INTO tags (id, name) VALUES (?1, ?1)", {"b"}}),
                                      statement("UPDATE tags SET name = 'z' WHERE id = 'nobody'", json::array())}))),
            json::parse("[1,1,0]"));

  const json c_then_mismatch = json::array({statement("INSERT INTO tags (id, name) VALUES ('c', 'C')", json::array()),
                                            statement("UPDATE tags SET name = 'q' WHERE id = 'nobody'", json::array(), 1),
                                            statement("INSERT INTO tags (id, name) VALUES ('d', 'D')", json::array())});
  EXPECT_EQ(rejected(run(c_then_mismatch)), "transaction statement 1 affected 0 rows; expected 1");

  const json c_then_failure = json::array({statement("INSERT INTO tags (id, name) VALUES ('c', 'C')", json::array()),
                                           statement("INSERT INTO nowhere VALUES (1)", json::array())});
  EXPECT_EQ(rejected(run(c_then_failure)), "error returned from database: (code: 1) no such table: nowhere");

  const json zero_expected = json::array({statement("UPDATE tags SET name = 'y' WHERE id = 'a'", json::array(), 0)});
  EXPECT_EQ(rejected(run(zero_expected)), "transaction statement 0 affected 1 rows; expected 0");

  EXPECT_EQ(tag_ids(), json::parse(R"([{"id":"a"},{"id":"b"}])"));
}

// Messages are read by the rules every record reader applies to text: a repeated key is refused, not
// resolved; nesting stops at 127 levels below the message's own, and a malformed message is answered.
TEST(BridgeTest, MessagesAreReadByTheStrictRules) {
  ReadyApp t;
  auto send = [&](std::string text) { return t.client.answer(t.client.send_text(std::move(text))); };
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_EQ(rejected(send(R"({"type":"invoke","id":{id},"cmd":"plugin:db|execute_transaction","args":{"statements":)"
                          R"x([{"sql":"INSERT INTO tags (id, name) VALUES ('a', 'A')","sql":"DELETE FROM tags","params":[]}]}})x")),
            "invalid args `statements` for command `execute_transaction`: duplicate field `sql`");
  EXPECT_EQ(rejected(send(R"({"type":"invoke","id":{id},"cmd":"plugin:db|execute","args":{"sql":"SELECT 1","sql":"SELECT 2","params":[]}})")),
            "invalid args `sql` for command `execute`: duplicate field `sql`");
  EXPECT_EQ(rejected(send(R"({"type":"invoke","id":{id},"cmd":"plugin:db|execute","cmd":"plugin:db|execute","args":{}})")),
            "invalid message: duplicate field `cmd`");
  EXPECT_EQ(rejected(send(R"({"type":5,"id":{id},"cmd":"plugin:db|execute","args":{}})")),
            R"(invalid message: `type` must be the string "invoke")");
  EXPECT_EQ(rejected(send(R"({"id":{id},"type":"invoke","cmd":"plugin:db|execute","args":{"sql":"SELECT ? AS v","params":[)" +
                          nested(200) + "]}}")),
            "invalid message: recursion limit exceeded at line 1 column 217");
  // An argument may nest as deep as a record may: the params array and 126 levels inside it.
  EXPECT_EQ(resolved(send(R"x({"type":"invoke","id":{id},"cmd":"plugin:db|execute","args":{"sql":"SELECT length(?) AS n","params":[)x" +
                          nested(126) + "]}}")),
            json::parse(R"([{"n":252}])"));
  EXPECT_EQ(resolved(t.client.call("plugin:db|execute", execute_args("SELECT count(*) AS n FROM tags"))),
            json::parse(R"([{"n":0}])"));
}

// The page receives each live-query event as the front end reads it: the tag first, then the data.
TEST(BridgeTest, ALiveQueryEventReachesThePageTagFirst) {
  ReadyApp t;
  ASSERT_EQ(resolved(t.client.call("plugin:db|execute", execute_args("INSERT INTO tags (id, name) VALUES ('a', 'A')"))),
            json::array());
  const auto subscribed = t.client.call(
      "plugin:db|subscribe", {{"sql", "SELECT id, name FROM tags"}, {"params", json::array()}, {"onEvent", "__CHANNEL__:7"}});
  EXPECT_EQ(resolved(subscribed)["analysis"]["kind"], "reactive") << subscribed.dump();
  EXPECT_EQ(t.client.next_other_text(),
            R"({"type":"channel","channel":7,"index":0,"message":{"event":"result","data":[{"id":"a","name":"A"}]}})");
}

// One of the schema's own views names its tables by aliases only; a live query over it still
// follows every one of them.
TEST(BridgeTest, ALiveQueryOverAnAliasedSchemaViewReceivesTheChange) {
  ReadyApp t;
  const auto subscribed =
      t.client.call("plugin:db|subscribe", {{"sql", "SELECT record_id FROM e2ee_local_state_resolved"},
                                            {"params", json::array()},
                                            {"onEvent", "__CHANNEL__:3"}});
  ASSERT_EQ(resolved(subscribed)["analysis"]["kind"], "reactive") << subscribed.dump();
  EXPECT_EQ(t.client.next_other_text(), R"({"type":"channel","channel":3,"index":0,"message":{"event":"result","data":[]}})");
  ASSERT_EQ(resolved(t.client.call("plugin:db|execute", execute_args("INSERT INTO e2ee_local_state (record_id) VALUES ('r1')"))),
            json::array());
  EXPECT_EQ(t.client.next_other_text(),
            R"({"type":"channel","channel":3,"index":1,"message":{"event":"result","data":[{"record_id":"r1"}]}})");
}

TEST(BridgeTest, FrontEndSqlCannotReachBeyondTheApplicationTables) {
  ReadyApp t;
  const std::string refused = "error returned from database: (code: 23) not authorized";
  const std::string outside = (t.database.dir.path() / "other.db").string();
  for (const std::string& sql :
       {"ATTACH DATABASE '" + outside + "' AS other", std::string("DETACH DATABASE main"),
        std::string("PRAGMA writable_schema = ON"),
        std::string("PRAGMA foreign_keys = OFF"), std::string("PRAGMA foreign_keys = ON"),
        std::string("PRAGMA recursive_triggers = 1"),
        std::string("PRAGMA schema_version = 1"), std::string("DELETE FROM _sqlx_migrations"),
        std::string("UPDATE _crvn_schema_compat SET min_supported_version = 0"),
        std::string("INSERT INTO e2ee_apply_guard (workspace_id, table_name, row_id) VALUES ('w', 't', 'r')"),
        std::string("DROP TABLE _sqlx_migrations"),
        std::string("CREATE TRIGGER sneaky AFTER INSERT ON tags BEGIN DELETE FROM _sqlx_migrations; END"),
        // Temporary stand-ins for the library's tables and views, which the back end's own unqualified
        // reads on that connection would meet.
        std::string("CREATE TEMP VIEW sessions AS SELECT 'page' AS id"), std::string("CREATE TEMP TABLE Tags (id, name)"),
        std::string("CREATE TABLE temp.sessions (id)"),
        std::string("CREATE VIRTUAL TABLE temp.sessions USING fts5(title)")}) {
    EXPECT_EQ(rejected(t.client.call("plugin:db|execute", execute_args(sql))), refused) << sql;
  }
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_EQ(rejected(t.client.call("plugin:db|execute", execute_args("SELECT load_extension('/tmp/x.so')"))),
            "error returned from database: (code: 1) not authorized to use function: load_extension");

  // Inside a transaction the front end cannot end it early either.
  EXPECT_EQ(rejected(t.client.call("plugin:db|execute_transaction",
                                   {{"statements", json::array({statement("INSERT INTO tags (id, name) VALUES ('e', 'E')", json::array()),
                                                                statement("COMMIT", json::array()),
                                                                statement("INSERT INTO nowhere VALUES (1)", json::array())})}})),
            refused);

  // Ordinary work and reading the engine's tables stay allowed.
  for (const char* sql : {"SELECT count(*) FROM _sqlx_migrations", "PRAGMA foreign_keys",
                                "INSERT INTO tags (id, name) VALUES ('ok', 'OK')", "DELETE FROM tags WHERE id = 'ok'",
                                "CREATE TEMP TABLE page_scratch (id)"}) {
    EXPECT_EQ(t.client.call("plugin:db|execute", execute_args(sql))["type"], "resolve") << sql;
  }
  EXPECT_EQ(resolved(t.client.call("plugin:db|execute", execute_args("SELECT count(*) AS n FROM tags"))),
            json::parse(R"([{"n":0}])"));
}

TEST(BridgeTest, APageThatLoadsAgainStopsTheStatementsItLeftRunning) {
  ReadyApp t;
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";
  const auto execute = t.client.send("plugin:db|execute", execute_args(endless));
  const auto transaction =
      t.client.send("plugin:db|execute_transaction", {{"statements", json::array({statement(endless, json::array())})}});
  auto& running = t.plugin.runtime()->running_statements();
  while (running.count("main") < 2) std::this_thread::yield();

  auto reloaded = t.plugin.connect();  // the same label: its page loaded again
  const std::string interrupted = "error returned from database: (code: 9) interrupted";
  EXPECT_EQ(rejected(t.client.answer(execute)), interrupted);
  EXPECT_EQ(rejected(t.client.answer(transaction)), interrupted);
  EXPECT_EQ(resolved(reloaded.call("plugin:db|execute", execute_args("SELECT 1 AS one"))), json::parse(R"([{"one":1}])"));
  EXPECT_EQ(running.count("main"), 0u);
}

TEST(BridgeTest, APageThatLoadsAgainLetsItsWritesLandAndTheNextPageReadsThem) {
  ReadyApp t;
  // Another process holds the write lock: the page's write waits for it while the page loads again.
  auto holder = db_core::Connection::open({.path = t.database.path});
  ASSERT_TRUE(holder.has_value());
  ASSERT_TRUE(holder->execute("BEGIN IMMEDIATE"));
  const auto write = t.client.send(
      "plugin:db|execute",
      execute_args("INSERT INTO tags (id, name) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                   "LIMIT 2000) SELECT 'tag-' || x, 'name ' || x FROM c"));
  auto& running = t.plugin.runtime()->running_statements();
  while (running.count("main") < 1) std::this_thread::yield();

  auto reloaded = t.plugin.connect();
  const auto read = reloaded.send("plugin:db|execute", execute_args("SELECT count(*) AS n FROM tags"));
  // Time for the read to run ahead of the write, were it let.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(holder->execute("ROLLBACK"));
  EXPECT_EQ(resolved(t.client.answer(write)), json::array());
  EXPECT_EQ(resolved(reloaded.answer(read)), json::parse(R"([{"n":2000}])"));
}

TEST(BridgeTest, AStaticRezavovivConfigurationCannotApplyInLocalOnlyModeAndStartUpStillEndsReady) {
  Database database([](db_core::Connection&) {});
  PluginApp plugin(database, RezavovivRuntimeConfig{.connection_string = "sync-config"});
  auto client = plugin.connect();
  EXPECT_EQ(resolved(client.call("plugin:db|wait_until_ready")), nullptr);
  // The start-up imported the (empty) legacy library, so the migration is ready and the configuration
  // is attempted, and refused as local-only mode refuses it.
  EXPECT_EQ(plugin.runtime()->last_configuration_error(), "configure: rezavoviv runtime is unavailable in local-only mode");
}

// Whatever the configuration names, only the encrypted replica's records are synced: a table of the
// library in plain text refuses the configuration, and nothing is stored.
TEST(BridgeTest, ASyncConfigurationNamingAPlainTableIsRefused) {
  ReadyApp t;
  const auto config = [](std::string table) {
    return json{{"configJson", json{{"connection_string", "http://127.0.0.1:9/db/page"},
                                    {"auth", {{"type", "none"}}},
                                    {"tables", json::array({{{"table_name", std::move(table)}, {"enabled", true}}})},
                                    {"sync_interval_ms", 500}}
                                   .dump()}};
  };
  for (const char* table : {"sessions", "transcripts", "Sessions"}) {
    EXPECT_EQ(rejected(t.client.call("plugin:db|configure_rezavoviv", config(table))),
              "rezavoviv syncs only the encrypted replica's records; the configuration names another table")
        << table;
    EXPECT_EQ(resolved(t.client.call("plugin:db|get_rezavoviv_status"))["configured"], false) << table;
  }
  EXPECT_EQ(resolved(t.client.call("plugin:db|configure_rezavoviv", config("e2ee_records"))), nullptr);
  EXPECT_EQ(resolved(t.client.call("plugin:db|get_rezavoviv_status"))["configured"], true);
}

TEST(BridgeTest, MeetingReadsTakeOneInputRecordAndAnswerSnakeCaseRecords) {
  ReadyApp t;
  ASSERT_EQ(resolved(t.client.call(
                "plugin:db|execute",
                execute_args("INSERT INTO sessions (id, title, created_at, updated_at) VALUES "
                             "('m1', 'Sprint planning', '2026-01-01T10:00:00Z', '2026-01-01T10:00:00Z')"))),
            json::array());
  EXPECT_EQ(resolved(t.client.call("plugin:db|list_meetings", {{"input", {{"query", " PLAN "}, {"limit", 0}}}})),
            json::parse(R"({"meetings":[{"id":"m1","title":"Sprint planning","kind":"meeting","status":"active",
              "created_at":"2026-01-01T10:00:00Z","updated_at":"2026-01-01T10:00:00Z","started_at":"","ended_at":"",
              "series_id":""}],"pagination":{"offset":0,"limit":1,"returned":1,"total":null,"next_offset":null}})"));
  EXPECT_EQ(resolved(t.client.call("plugin:db|get_meeting", {{"input", json::array({"m1"})}}))["note"], nullptr);
  EXPECT_EQ(resolved(t.client.call("plugin:db|get_meeting_transcript", {{"input", {{"meeting_id", "m1"}}}}))["pagination"],
            json::parse(R"({"offset":0,"limit":200,"returned":0,"total":0,"next_offset":null})"));
  EXPECT_EQ(resolved(t.client.call("plugin:db|get_recurring_meeting_history", {{"input", {{"meeting_id", "m1"}}}}))
                ["pagination"]["total"],
            0);

  const struct {
    std::string cmd;
    json args;
    std::string error;
  } refusals[] = {
      {"list_meetings", json::object(),
       "invalid args `input` for command `list_meetings`: command list_meetings missing required key input"},
      {"get_meeting", {{"input", {{"meetingId", "m1"}}}},
       "invalid args `input` for command `get_meeting`: missing field `meeting_id`"},
      {"get_meeting", {{"input", {{"meeting_id", "nope"}}}}, "meeting 'nope' not found"},
      {"get_recurring_meeting_history", {{"input", {{"meeting_id", " m1"}}}}, "meeting ' m1' not found"},
  };
  for (const auto& c : refusals) EXPECT_EQ(rejected(t.client.call("plugin:db|" + c.cmd, c.args)), c.error) << c.cmd;
  for (const json& input : {json(nullptr), json{{"meeting_id", "m1"}, {"limit", 1.5}}, json{{"meeting_id", "m1"}, {"offset", -1}},
                            json::array({"m1", 1, 2, 3})}) {
    EXPECT_TRUE(rejected(t.client.call("plugin:db|get_meeting_transcript", {{"input", input}}))
                    .starts_with("invalid args `input` for command `get_meeting_transcript`: "))
        << input.dump();
  }
}

TEST(BridgeTest, MeetingReadsDoNotWaitForStartUp) {
  // Start-up fails before any table exists: the data commands answer the migration text, the
  // meeting reads their own database failure.
  Database database(testing::require_newer_build);
  PluginApp plugin(database);
  auto client = plugin.connect();
  (void)rejected(client.call("plugin:db|wait_until_ready"));
  EXPECT_EQ(rejected(client.call("plugin:db|list_meetings", {{"input", json::object()}})),
            "list meetings failed: error returned from database: (code: 1) no such table: sessions");
}

}  // namespace
}  // namespace db_plugin
