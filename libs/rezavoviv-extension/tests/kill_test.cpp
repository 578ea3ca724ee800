// A device killed with SIGKILL at 20 seeded moments while it writes, sends and receives loses nothing and
// doubles nothing: afterwards both databases hold the same rows, and the relay stored each change once
// (its server version counts the changes). The killed device is this binary run again as a child
// (NetworkKillChild.Run, which does nothing unless the child's variable is set).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <async/runtime.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "extension_fixture.hpp"
#include "rezavoviv/api.hpp"
#include "sync-relay/relay.hpp"
#include "sync-relay/server.hpp"
#include "sync-relay/store.hpp"
#include "test-support/temp_dir.hpp"

extern char** environ;

namespace rezavoviv_ext_test {
namespace {

constexpr const char* kChildVariable = "REZAVOVIV_KILL_CHILD";  // "<db file>|<database url>|<token>|<run>"

void connect(db_core::Connection& conn, const std::string& url, const std::string& token) {
  ASSERT_TRUE(rezavoviv::rezavoviv_network_init(conn, url).has_value());
  ASSERT_TRUE(rezavoviv::rezavoviv_network_set_token(conn, token).has_value());
}

// Sends and receives until both report nothing left.
void settle(db_core::Connection& conn) {
  for (int i = 0; i < 20; ++i) {
    auto sent = rezavoviv::rezavoviv_network_send_changes(conn, 0);
    ASSERT_TRUE(sent.has_value()) << sent.error().to_string();
    auto received = rezavoviv::rezavoviv_network_receive_changes(conn);
    ASSERT_TRUE(received.has_value()) << received.error().to_string();
    if (sent->send->status == "synced" && received->receive->complete && received->receive->rows == 0) return;
  }
  FAIL() << "did not settle";
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
    parts.push_back(text.substr(start, bar - start));
  parts.push_back(text.substr(start));
  return parts;
}

TEST(NetworkKillChild, Run) {
  const char* setting = std::getenv(kChildVariable);
  if (setting == nullptr) GTEST_SKIP() << "run by NetworkKill only";
  const auto parts = split(setting);
  auto conn = open_with_extension(parts[0]);
  connect(conn, parts[1], parts[2]);
  std::fputs("ready\n", stdout);  // the parent's delay starts now
  std::fflush(stdout);
  // Writes, sends and receives until killed.
  for (int i = 0;; ++i) {
    run(conn, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('a-" + parts[3] + "-" + std::to_string(i) +
                  "', 'w', hex(randomblob(64)))");
    if (i % 3 == 0) (void)rezavoviv::rezavoviv_network_send_changes(conn, 0);
    if (i % 5 == 0) (void)rezavoviv::rezavoviv_network_receive_changes(conn);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(NetworkKill, AKilledDeviceLosesNothingAndDoublesNothing) {
  test_support::TempDir dir;
  auto store = sync_relay::Store::open(dir.path() / "relay").value();
  sync_relay::Relay relay(*store);
  relay.set_changes(true);
  const auto account = store->add_account(std::nullopt, "me").value();
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  sync_relay::Server server(relay);
  const auto port = runtime.block_on(server.listen("127.0.0.1", 0)).value();
  const auto url = "http://127.0.0.1:" + std::to_string(port) + "/db/" + account.id;

  const auto killed_file = dir.path() / "killed.db";
  {
    auto killed = open_with_extension(killed_file);
    run(killed, kRecordsTable);
    ASSERT_TRUE(rezavoviv::rezavoviv_init(killed, "e2ee_records").has_value());
  }
  auto steady = open_with_extension(dir.path() / "steady.db");
  run(steady, kRecordsTable);
  ASSERT_TRUE(rezavoviv::rezavoviv_init(steady, "e2ee_records").has_value());
  connect(steady, url, account.token);

  std::mt19937 seeded(103);
  std::uniform_int_distribution<int> delay_ms(5, 250);
  for (int run_index = 0; run_index < 20; ++run_index) {
    const std::string variable = std::string(kChildVariable) + "=" + killed_file.string() + "|" + url + "|" +
                                 account.token + "|" + std::to_string(run_index);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    std::string filter = "--gtest_filter=NetworkKillChild.Run";
    char* argv[] = {const_cast<char*>("/proc/self/exe"), filter.data(), nullptr};
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    // The child's output up to its "ready" line (gtest's own lines come first).
    std::string seen;
    char buffer[256];
    while (seen.find("ready\n") == std::string::npos) {
      const auto got = ::read(ready[0], buffer, sizeof buffer);
      ASSERT_GT(got, 0) << "the child ended before it was ready: " << seen;
      seen.append(buffer, static_cast<std::size_t>(got));
    }

    run(steady, "INSERT INTO e2ee_records (id, workspace_id, payload) VALUES ('b-" + std::to_string(run_index) +
                    "', 'w', 'steady')");
    (void)rezavoviv::rezavoviv_network_send_changes(steady, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(seeded)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);  // the child this test started
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own";
  }

  auto killed = open_with_extension(killed_file);
  connect(killed, url, account.token);
  settle(killed);
  settle(steady);
  const auto rows = [](db_core::Connection& conn) {
    return text(conn, "SELECT group_concat(id || ':' || payload, ',') FROM (SELECT * FROM e2ee_records ORDER BY id)");
  };
  const auto count = integer(steady, "SELECT COUNT(*) FROM e2ee_records");
  EXPECT_GT(integer(killed, "SELECT COUNT(*) FROM e2ee_records WHERE id LIKE 'a-%'"), 20);
  EXPECT_EQ(rows(killed), rows(steady));
  // Every row was written once, so each is one change: a change stored twice would raise the version.
  auto stored = store->changes_page(account.id, {std::string(32, '0'), 0, 4096});
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->server_version, count);
  runtime.block_on(server.stop());
}

}  // namespace
}  // namespace rezavoviv_ext_test
