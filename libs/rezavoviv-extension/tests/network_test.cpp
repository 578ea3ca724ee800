// The extension's network functions against the real relay on 127.0.0.1 (through a FaultProxy where the
// relay has to misbehave): two databases converge, the filter keeps other rows home, failures carry the
// codes the error kinds read and no credential, a dropped reply is resent without a duplicate, and an
// interrupt ends a stalled exchange.
#include <sqlite3.h>

#include <async/runtime.hpp>

#include <chrono>
#include <thread>

#include "extension_fixture.hpp"
#include "rezavoviv/api.hpp"
#include "sync-relay/relay.hpp"
#include "sync-relay/server.hpp"
#include "sync-relay/store.hpp"
#include "test-support/fault_proxy.hpp"
#include "test-support/temp_dir.hpp"

namespace rezavoviv_ext_test {
namespace {

class Network : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_.set_changes(true);
    port_ = runtime_.block_on(server_.listen("127.0.0.1", 0)).value();
    relay_.set_base_url(base());
  }
  void TearDown() override { runtime_.block_on(server_.stop()); }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A database with e2ee_records synchronised and a session on `url` (the relay's by default).
  db_core::Connection device(const std::string& name, std::optional<std::string> url = {},
                             std::optional<std::string> token = {}) {
    auto conn = open_with_extension(dir_.path() / (name + ".db"));
    run(conn, kRecordsTable);
    EXPECT_TRUE(rezavoviv::rezavoviv_init(conn, "e2ee_records").has_value());
    EXPECT_TRUE(rezavoviv::rezavoviv_network_init(conn, url.value_or(base()) + "/db/" + account_.id).has_value());
    EXPECT_TRUE(rezavoviv::rezavoviv_network_set_token(conn, token.value_or(account_.token)).has_value());
    return conn;
  }

  static std::string rows(db_core::Connection& conn) {
    return text(conn, "SELECT group_concat(id || '=' || payload, ' ') FROM (SELECT * FROM e2ee_records ORDER BY id)")
        .value_or("");
  }

  test_support::TempDir dir_;
  std::unique_ptr<sync_relay::Store> store_ = sync_relay::Store::open(dir_.path() / "relay").value();
  sync_relay::Relay relay_{*store_};
  sync_relay::NewAccount account_ = store_->add_account(std::nullopt, "me").value();
  async::Runtime runtime_{async::Runtime::Options{.threads = 2}};
  sync_relay::Server server_{relay_};
  std::uint16_t port_ = 0;
};

TEST_F(Network, TwoDatabasesConvergeAndTheFilterKeepsOtherRowsHome) {
  auto laptop = device("laptop");
  auto desktop = device("desktop");
  ASSERT_TRUE(rezavoviv::rezavoviv_set_filter(laptop, "e2ee_records", "workspace_id = 'w1'").has_value());
  run(laptop, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('a', 'w1', 'pa'), ('b', 'w1', 'pb'), "
              "('home', 'w2', 'private')");
  run(desktop, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('c', 'w1', 'pc')");

  auto sent = rezavoviv::rezavoviv_network_send_changes(laptop, 0);
  ASSERT_TRUE(sent.has_value()) << sent.error().to_string();
  ASSERT_TRUE(sent->send.has_value());
  EXPECT_EQ(sent->send->status, "synced");
  EXPECT_EQ(sent->send->chunks, 1);
  EXPECT_EQ(sent->send->local_version, 2);
  EXPECT_EQ(integer(laptop, "SELECT COUNT(*) FROM rezavoviv_changes"), 0);  // confirmed entries leave the log
  ASSERT_TRUE(rezavoviv::rezavoviv_network_send_changes(desktop, 0).has_value());

  auto received = rezavoviv::rezavoviv_network_receive_changes(desktop);
  ASSERT_TRUE(received.has_value()) << received.error().to_string();
  ASSERT_TRUE(received->receive.has_value());
  EXPECT_EQ(received->receive->rows, 2);
  EXPECT_EQ(received->receive->tables, std::vector<std::string>{"e2ee_records"});
  EXPECT_TRUE(received->receive->complete);
  ASSERT_TRUE(rezavoviv::rezavoviv_network_receive_changes(laptop).has_value());
  EXPECT_EQ(rows(desktop), "a=pa b=pb c=pc");
  EXPECT_EQ(rows(laptop), "a=pa b=pb c=pc home=private");

  // Received rows are not captured again: nothing local is pending on the desktop beyond its own.
  auto again = rezavoviv::rezavoviv_network_send_changes(desktop, 0);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->send->chunks, 0);

  // A later edit and a deletion travel the same way; the status confirms what was sent.
  run(desktop, "UPDATE e2ee_records SET payload = 'pa2' WHERE id = 'a'; DELETE FROM e2ee_records WHERE id = 'b'");
  ASSERT_TRUE(rezavoviv::rezavoviv_network_send_changes(desktop, 0).has_value());
  ASSERT_TRUE(rezavoviv::rezavoviv_network_receive_changes(laptop).has_value());
  EXPECT_EQ(rows(laptop), "a=pa2 c=pc home=private");
  auto status = rezavoviv::rezavoviv_network_status(desktop);
  ASSERT_TRUE(status.has_value()) << status.error().to_string();
  EXPECT_EQ(status->last_confirmed_version, integer(desktop, "SELECT CAST(value AS INTEGER) FROM rezavoviv_settings "
                                                             "WHERE key = 'send_dbversion'"));
  EXPECT_TRUE(status->gaps.empty());

  // A received row the laptop's filter does not admit stays out of it; the cursor still passes it.
  run(desktop, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('d', 'w2', 'theirs')");
  ASSERT_TRUE(rezavoviv::rezavoviv_network_send_changes(desktop, 0).has_value());
  auto filtered = rezavoviv::rezavoviv_network_receive_changes(laptop);
  ASSERT_TRUE(filtered.has_value());
  EXPECT_EQ(filtered->receive->rows, 0);
  EXPECT_EQ(rows(laptop), "a=pa2 c=pc home=private");
}

// The filter the application installs: only rows of the workspaces listed as writable pass. A received
// change, a deletion as well as a row, never replaces or removes a local row the filter keeps home.
TEST_F(Network, AReceivedChangeLeavesEveryLocalRowTheFilterKeepsHome) {
  auto laptop = device("laptop");
  auto desktop = device("desktop");
  run(laptop, "CREATE TABLE rezavoviv_writable_workspaces (allowed_workspace_id TEXT PRIMARY KEY NOT NULL) STRICT; "
              "INSERT INTO rezavoviv_writable_workspaces VALUES ('w1')");
  ASSERT_TRUE(rezavoviv::rezavoviv_set_filter(
                  laptop, "e2ee_records",
                  "workspace_id IN (SELECT allowed_workspace_id FROM rezavoviv_writable_workspaces)")
                  .has_value());
  run(laptop, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('shared', 'w1', 'ps'), "
              "('home-deleted', 'w2', 'kept'), ('home-overwritten', 'w2', 'kept')");
  ASSERT_TRUE(rezavoviv::rezavoviv_network_send_changes(laptop, 0).has_value());
  ASSERT_TRUE(rezavoviv::rezavoviv_network_receive_changes(desktop).has_value());
  ASSERT_EQ(rows(desktop), "shared=ps");

  // One page: a w2 row, a deletion and a w1 row under the keys of the laptop's w2 rows, and the
  // deletion of the w1 row both hold.
  run(desktop, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('theirs', 'w2', 'pt'), "
               "('home-deleted', 'w2', 'x'), ('home-overwritten', 'w1', 'replaced'); "
               "DELETE FROM e2ee_records WHERE id IN ('home-deleted', 'shared')");
  ASSERT_TRUE(rezavoviv::rezavoviv_network_send_changes(desktop, 0).has_value());
  auto received = rezavoviv::rezavoviv_network_receive_changes(laptop);
  ASSERT_TRUE(received.has_value()) << received.error().to_string();
  EXPECT_EQ(received->receive->rows, 1);
  EXPECT_EQ(rows(laptop), "home-deleted=kept home-overwritten=kept");
  // The cursor passed the whole page: the next receive brings nothing.
  auto again = rezavoviv::rezavoviv_network_receive_changes(laptop);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->receive->rows, 0);
  EXPECT_EQ(rows(laptop), "home-deleted=kept home-overwritten=kept");
}

TEST_F(Network, TheMeasuredChunkIsTheSizeOfWhatTheSendPosts) {
  auto laptop = device("laptop");
  // Texts that the written form escapes, characters beyond ASCII, a row changed twice, a tombstone.
  run(laptop,
      "INSERT INTO e2ee_records (id, workspace_id, payload, updated_at) VALUES ('q\"uote', 'w\\1', 'line\nbreak' || "
      "char(1) || char(9), NULL), ('ü€😀', '', '\"\"', '2026-01-01'), ('gone', 'w', 'x', NULL);"
      "UPDATE e2ee_records SET payload = 'second' WHERE id = 'ü€😀'; DELETE FROM e2ee_records WHERE id = 'gone'");
  const auto measured = [&] {
    return text(laptop, "SELECT payload_size || ' ' || rows || ' ' || watermark_db_version FROM rezavoviv_payload_chunks")
        .value_or("none");
  };
  const auto from_log = measured();
  // Entries logged before the log kept sizes are measured from their rows, to the same bytes.
  run(laptop, "UPDATE rezavoviv_changes SET row_size = NULL");
  EXPECT_EQ(measured(), from_log);
  EXPECT_TRUE(from_log.ends_with(" 3 5")) << from_log;

  const auto payload_size = std::stoll(from_log.substr(0, from_log.find(' ')));
  auto sent = rezavoviv::rezavoviv_network_send_changes(laptop, 0);
  ASSERT_TRUE(sent.has_value() && sent->send.has_value());
  EXPECT_EQ(sent->send->chunks, 1);
  // The body is the changes array (each change and its separator, less one, and the brackets) inside
  // the chunk's record.
  const std::string record = R"({"baseVersion":0,"changes":,"siteId":"00000000000000000000000000000000","untilVersion":5})";
  EXPECT_EQ(sent->send->bytes, payload_size + 1 + static_cast<std::int64_t>(record.size()));
}

TEST_F(Network, LogoutCleanupAndTerminateEndTheSession) {
  const std::string not_initialized =
      "db_core error: error returned from database: (code: 1) rezavoviv network is not initialized; call "
      "rezavoviv_network_init first";
  auto conn = device("laptop");
  ASSERT_TRUE(rezavoviv::rezavoviv_network_logout(conn).has_value());
  EXPECT_EQ(rezavoviv::rezavoviv_network_status(conn).error().to_string(), not_initialized);
  for (const auto end : {&rezavoviv::rezavoviv_network_cleanup, &rezavoviv::rezavoviv_terminate}) {
    ASSERT_TRUE(rezavoviv::rezavoviv_network_init(conn, base() + "/db/" + account_.id).has_value());
    ASSERT_TRUE(rezavoviv::rezavoviv_network_set_apikey(conn, account_.token).has_value());
    EXPECT_TRUE(rezavoviv::rezavoviv_network_status(conn).has_value());  // the API key opens it too
    ASSERT_TRUE(end(conn).has_value());
    EXPECT_EQ(rezavoviv::rezavoviv_network_send_changes(conn, 0).error().to_string(), not_initialized);
  }
  // The local functions keep working after terminate.
  EXPECT_EQ(rezavoviv::rezavoviv_is_enabled(conn, "e2ee_records"), true);
}

TEST_F(Network, RowsThatPredateTheFirstInitAreSentOnceLikeLaterChanges) {
  auto laptop = open_with_extension(dir_.path() / "laptop.db");
  run(laptop, kRecordsTable);
  run(laptop, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('a', 'w1', 'pa'), ('b', 'w1', 'pb')");
  ASSERT_TRUE(rezavoviv::rezavoviv_init(laptop, "e2ee_records").has_value());
  ASSERT_TRUE(rezavoviv::rezavoviv_init(laptop, "e2ee_records").has_value());  // repeated: nothing captured again
  EXPECT_EQ(integer(laptop, "SELECT COUNT(*) FROM rezavoviv_changes"), 2);
  ASSERT_TRUE(rezavoviv::rezavoviv_network_init(laptop, base() + "/db/" + account_.id).has_value());
  ASSERT_TRUE(rezavoviv::rezavoviv_network_set_token(laptop, account_.token).has_value());
  ASSERT_TRUE(rezavoviv::rezavoviv_network_send_changes(laptop, 0).has_value());

  auto desktop = device("desktop");
  ASSERT_TRUE(rezavoviv::rezavoviv_network_receive_changes(desktop).has_value());
  EXPECT_EQ(rows(desktop), "a=pa b=pb");
}

TEST_F(Network, ALogoutDiscardsTheSynchronisedRowsAndTheUnsentLogWhichTheServerGivesBack) {
  auto laptop = device("laptop");
  run(laptop, "CREATE TABLE notes (id TEXT PRIMARY KEY NOT NULL, body TEXT); INSERT INTO notes VALUES ('n', 'plain');");
  run(laptop, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('a', 'w1', 'pa')");
  ASSERT_TRUE(rezavoviv::rezavoviv_network_send_changes(laptop, 0).has_value());
  run(laptop, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('b', 'w1', 'unsent')");
  const auto last_version = integer(laptop, "SELECT MAX(db_version) FROM rezavoviv_changes");

  ASSERT_TRUE(rezavoviv::rezavoviv_network_logout(laptop).has_value());
  EXPECT_EQ(rows(laptop), "");
  EXPECT_EQ(integer(laptop, "SELECT COUNT(*) FROM rezavoviv_changes"), 0) << "no tombstone, no unsent change";
  EXPECT_EQ(text(laptop, "SELECT group_concat(id || '=' || body) FROM notes").value_or(""), "n=plain");
  EXPECT_EQ(rezavoviv::rezavoviv_is_enabled(laptop, "e2ee_records"), true);
  EXPECT_EQ(integer(laptop, "SELECT COUNT(*) FROM rezavoviv_settings WHERE key LIKE 'send_%' OR key LIKE 'check_%'"), 0);
  // A change made afterwards gets a version of its own, above every one handed out before.
  run(laptop, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('c', 'w1', 'pc')");
  EXPECT_GT(integer(laptop, "SELECT MAX(db_version) FROM rezavoviv_changes"), last_version);

  // The server still holds what was sent: a receive, from the start now, brings it back, and only it.
  ASSERT_TRUE(rezavoviv::rezavoviv_network_init(laptop, base() + "/db/" + account_.id).has_value());
  ASSERT_TRUE(rezavoviv::rezavoviv_network_set_token(laptop, account_.token).has_value());
  ASSERT_TRUE(rezavoviv::rezavoviv_network_receive_changes(laptop).has_value());
  EXPECT_EQ(rows(laptop), "a=pa c=pc");
}

TEST_F(Network, FailuresCarryTheirCodesAndNoCredential) {
  test_support::FaultProxy proxy(base());
  auto conn = device("laptop", proxy.url(), "wrong-token-secret");
  run(conn, "INSERT INTO e2ee_records (id, payload) VALUES ('a', 'p')");

  auto unauthorized = rezavoviv::rezavoviv_network_send_changes(conn, 0);
  ASSERT_FALSE(unauthorized.has_value());
  const auto* db = std::get_if<rezavoviv::RezavovivError::Database>(&unauthorized.error().value());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->error.code(), 10004);
  EXPECT_EQ(rezavoviv::rezavoviv_error_kind(unauthorized.error()), rezavoviv::RezavovivErrorKind::auth);
  EXPECT_EQ(db->error.message(), "rezavoviv network: POST " + proxy.url() + "/db/" + account_.id +
                                     "/changes answered 401: {\"errors\":[{\"code\":\"unauthorized\",\"status\":\"401\"}]}");

  ASSERT_TRUE(rezavoviv::rezavoviv_network_set_token(conn, account_.token).has_value());
  const auto rule = proxy.add_rule({.method = "GET", .path_prefix = "/db/"}, test_support::FaultProxy::Answer{.status = 503});
  auto unavailable = rezavoviv::rezavoviv_network_receive_changes(conn);
  ASSERT_FALSE(unavailable.has_value());
  EXPECT_EQ(std::get<rezavoviv::RezavovivError::Database>(unavailable.error().value()).error.code(), 10003);
  EXPECT_EQ(rezavoviv::rezavoviv_error_kind(unavailable.error()), rezavoviv::RezavovivErrorKind::transient);
  proxy.remove_rule(rule);

  // Nothing listens on the port: unreachable.
  auto closed = device("closed", "http://127.0.0.1:1");
  auto unreachable = rezavoviv::rezavoviv_network_status(closed);
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(std::get<rezavoviv::RezavovivError::Database>(unreachable.error().value()).error.code(), 10000);
  for (const auto& e : {unauthorized.error(), unavailable.error(), unreachable.error()}) {
    EXPECT_EQ(e.to_string().find("secret"), std::string::npos);
    EXPECT_EQ(e.to_string().find(account_.token), std::string::npos);
  }

  // Connection strings other than https (plain http on loopback only), and with user-info or a query.
  for (const char* url : {"http://example.com/db/x", "https://user:pw@relay.example/db/x", "https://relay.example/db/x?t=1",
                          "ftp://relay.example/db/x", "https://relay.example/other", "https://relay.example/db/"}) {
    auto refused = rezavoviv::rezavoviv_network_init(conn, url);
    EXPECT_FALSE(refused.has_value()) << url;
    if (!refused) {
      EXPECT_EQ(refused.error().to_string().find("pw"), std::string::npos);
    }
  }
  EXPECT_TRUE(rezavoviv::rezavoviv_network_init(conn, "https://relay.example:8443/db/acct-1").has_value());
  EXPECT_TRUE(rezavoviv::rezavoviv_network_init(conn, "http://[::1]:8787/db/x").has_value());
}

TEST_F(Network, ADroppedReplyIsResentWithoutADuplicate) {
  test_support::FaultProxy proxy(base());
  auto laptop = device("laptop", proxy.url());
  auto desktop = device("desktop");
  run(laptop, "INSERT INTO e2ee_records (id, payload) VALUES ('a', 'p1'), ('b', 'p2')");
  proxy.add_rule({.method = "POST", .path_prefix = "/db/", .times = 1}, test_support::FaultProxy::Drop{});

  auto dropped = rezavoviv::rezavoviv_network_send_changes(laptop, 0);
  ASSERT_FALSE(dropped.has_value());
  EXPECT_EQ(rezavoviv::rezavoviv_error_kind(dropped.error()), rezavoviv::RezavovivErrorKind::transient);
  EXPECT_EQ(integer(laptop, "SELECT COUNT(*) FROM rezavoviv_settings WHERE key = 'send_dbversion'"), 0);

  // The relay stored the chunk; the resend is recognised and the desktop gets each row once.
  auto resent = rezavoviv::rezavoviv_network_send_changes(laptop, 0);
  ASSERT_TRUE(resent.has_value()) << resent.error().to_string();
  EXPECT_EQ(resent->send->server_version, 2);
  auto received = rezavoviv::rezavoviv_network_receive_changes(desktop);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->receive->rows, 2);
  EXPECT_EQ(rows(desktop), "a=p1 b=p2");
}

TEST_F(Network, AnInterruptEndsAStalledExchange) {
  test_support::FaultProxy proxy(base());
  auto conn = device("laptop", proxy.url());
  const auto rule = proxy.add_rule({.method = "GET"}, test_support::FaultProxy::Stall{});
  const auto control = conn.control();
  std::chrono::steady_clock::time_point interrupted;
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    interrupted = std::chrono::steady_clock::now();
    control.interrupt();
  });
  auto stalled = rezavoviv::rezavoviv_network_receive_changes(conn);
  const auto ended = std::chrono::steady_clock::now();
  interrupter.join();
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(std::get<rezavoviv::RezavovivError::Database>(stalled.error().value()).error.code(), SQLITE_INTERRUPT);
  // Far inside the exchange's own 30 s limit (the latency itself is measured in bench/db).
  EXPECT_LT(ended - interrupted, std::chrono::seconds(5));
  std::printf("interrupt ended the exchange after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ended - interrupted).count()));
  proxy.remove_rule(rule);
  // The connection stays usable.
  auto after = rezavoviv::rezavoviv_network_receive_changes(conn);
  EXPECT_TRUE(after.has_value()) << after.error().to_string();
}

}  // namespace
}  // namespace rezavoviv_ext_test
