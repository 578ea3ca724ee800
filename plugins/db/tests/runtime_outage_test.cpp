// Two devices of one account in token mode over the relay's change routes, and the relay down for ten
// minutes of the paused clock while device A has an edit to send: A's background loop backs off
// (the interval, then twice, then four times as long, each with its random extra), gives up with the
// transient error in its status and tries nothing more; once the relay is back, "Sync now" sends the
// edit and device B gets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <base/log.hpp>
#include <e2ee/keys.hpp>
#include <sync-relay/relay.hpp>
#include <sync-relay/server.hpp>
#include <sync-relay/store.hpp>

#include "db-plugin/configure_token_command.hpp"
#include "db-plugin/e2ee_commands.hpp"
#include "db-plugin/rezavoviv_commands.hpp"
#include "fixture.hpp"
#include "memory_secrets.hpp"

namespace db_plugin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRetrying = "rezavoviv transient error, retrying";

// Waits on the wall clock (the project clock stands still) until `ready`, for 30 s at most.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The relay's port kept while the relay is down: bound, never listening, so a connection to it is
// refused, and neither another listener nor an outgoing connection's own end is given it meanwhile.
// Bound with address reuse, as the relay's listener is, so the relay listens there again while it is
// held.
class HeldPort {
 public:
  explicit HeldPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// "1.5s", "30s", "250ms" (the log's retry_after, to the microsecond) as a duration.
async::Duration parse_retry_after(const std::string& text) {
  const bool ms = text.ends_with("ms");
  const double value = std::stod(text.substr(0, text.size() - (ms ? 2 : 1)));
  return std::chrono::microseconds(std::llround(value * (ms ? 1e3 : 1e6)));
}

// Every event with the project clock's time when it was emitted.
class StampedLog final : public base::log::Subscriber {
 public:
  struct Entry {
    async::TimePoint at;
    base::log::Event event;
  };
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void on_event(const base::log::Event& event) override {
    const auto at = async::Clock::global().now();
    std::lock_guard lock(mutex_);
    entries_.push_back({at, event});
  }
  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// One device: its own app.db opened with the sync extension, its runtime and its secret store.
struct Device {
  testing::Database database{{}, true};
  std::shared_ptr<DbRuntime> runtime;
  std::shared_ptr<testing::MemorySecrets> secrets = std::make_shared<testing::MemorySecrets>();

  nlohmann::json status() {
    auto read = database.run(get_rezavoviv_status(runtime));
    return read ? *read : nlohmann::json(read.error().to_string());
  }
};

class RuntimeOutageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relay_.set_changes(true);
    port_ = relay_runtime_.block_on(server_->listen("127.0.0.1", 0)).value();
    relay_.set_base_url(base());
    key_text_ = e2ee::e2ee_key_text(e2ee::e2ee_random_key()->bytes()).reveal_copy();
    start_device(a_, [this] { a_.database.exec("INSERT INTO sessions (id, workspace_id, title) VALUES ('s1', '', 'Planning')"); });
    start_device(b_);
  }
  void TearDown() override {
    paused_.reset();
    if (capturing_) base::log::set_subscriber(previous_subscriber_);
    for (auto* device : {&a_, &b_}) {
      if (!device->runtime) continue;
      (void)device->database.run(device->runtime->rezavoviv()->stop());
      device->runtime.reset();
    }
    relay_runtime_.block_on(server_->stop());
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // What the app does when it opens: the runtime made ready, the account's key imported once, token
  // mode configured (which starts the background loop). `before_configure` writes the device's data.
  void start_device(Device& device, const std::function<void()>& before_configure = {}) {
    device.runtime = std::make_shared<DbRuntime>(*device.database.db);
    ASSERT_TRUE(device.database.run(db_runtime_ready(device.runtime)).has_value());
    device.database.exec(
        "INSERT OR REPLACE INTO storage_migration_state (id, importer_version, parity_verified) VALUES ('legacy_v1', 1, 1)");
    if (device.secrets->entries.empty()) {
      ASSERT_TRUE(device.database.run(import_e2ee_identity(device.secrets, account_.id, key_text_)).has_value());
    }
    if (before_configure) before_configure();
    RezavovivTokenInputs inputs{.database_id = base() + "/db/" + account_.id,
                                .token = account_.token,
                                .shared = {.workspace_id = account_.id,
                                           .e2ee_witness = {base() + "/witness/" + account_.id, account_.token}}};
    auto configured = device.database.run(
        configure_rezavoviv_token(device.runtime, device.secrets, std::move(inputs), recovery_runner_of(device.runtime)));
    ASSERT_TRUE(configured.has_value()) << configured.error().to_string();
    ASSERT_EQ(*configured, RezavovivTokenConfigurationResult::configured);
  }
  // The app quits: the runtime stopped and dropped; the database file stays.
  void quit_device(Device& device) {
    ASSERT_TRUE(device.database.run(device.runtime->rezavoviv()->stop()).has_value());
    device.runtime.reset();
  }
  void sync_now(Device& device) {
    auto synced = device.database.run(sync_rezavoviv_now(device.runtime));
    ASSERT_TRUE(synced.has_value()) << synced.error().to_string();
  }
  std::string title(Device& device) { return device.database.text("SELECT title FROM sessions WHERE id = 's1'"); }

  std::string dump() const {
    std::string out;
    for (const auto& [at, event] : log_->entries()) {
      out += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count()) + " ";
      out += event.target + " " + event.name;
      for (const auto& field : event.fields) out += " " + field.name + "=" + base::log::format_value(field.value);
      out += "\n";
    }
    return out;
  }
  // The background loop's retry warnings so far: when each was given and its retry_after.
  std::vector<std::pair<async::TimePoint, async::Duration>> retries() const {
    std::vector<std::pair<async::TimePoint, async::Duration>> out;
    for (const auto& [at, event] : log_->entries()) {
      if (event.name != kRetrying) continue;
      for (const auto& field : event.fields)
        if (field.name == "retry_after") out.emplace_back(at, parse_retry_after(base::log::format_value(field.value)));
    }
    return out;
  }
  // The runtime's own record, read without waiting (the status command also reads the database).
  static db_core::rezavoviv_ops::RezavovivRuntimeState runtime_state(Device& device) {
    auto& cell = device.runtime->rezavoviv()->state();
    std::lock_guard lock(cell.mutex);
    return cell.state;
  }
  static std::size_t consecutive_failures(Device& device) { return runtime_state(device).consecutive_failures; }

  async::Runtime relay_runtime_{async::Runtime::Options{.threads = 2}};
  test_support::TempDir relay_dir_;
  std::unique_ptr<sync_relay::Store> store_ = sync_relay::Store::open(relay_dir_.path() / "relay").value();
  sync_relay::Relay relay_{*store_};
  sync_relay::NewAccount account_ = store_->add_account(std::nullopt, "me").value();
  std::unique_ptr<sync_relay::Server> server_ = std::make_unique<sync_relay::Server>(relay_);
  std::uint16_t port_ = 0;
  std::string key_text_;
  Device a_;
  Device b_;
  std::shared_ptr<StampedLog> log_ = std::make_shared<StampedLog>();
  std::shared_ptr<base::log::Subscriber> previous_subscriber_;
  bool capturing_ = false;
  std::optional<async::testing::PausedClock> paused_;
};

TEST_F(RuntimeOutageTest, TheLoopBacksOffThenGivesUpAndSyncNowConvergesOnceTheRelayIsBack) {
  // Both devices hold the session before the outage.
  sync_now(a_);
  sync_now(b_);
  ASSERT_EQ(title(b_), "Planning");

  // B's app is closed through the outage; the relay stops and its port refuses connections.
  quit_device(b_);
  relay_runtime_.block_on(server_->stop());
  std::optional<HeldPort> held(port_);
  ASSERT_TRUE(held->bound());
  paused_.emplace();
  auto& clock = async::Clock::global();
  const auto outage_began = clock.now();
  previous_subscriber_ = base::log::set_subscriber(log_);
  capturing_ = true;

  a_.database.exec("UPDATE sessions SET title = 'Planning, edited offline' WHERE id = 's1'");

  // The edit brings a pass a second later; each retry comes when its announced delay is over, not a
  // microsecond before. The warning gives the delay to the microsecond (the loop's timer is finer), so
  // the clock is moved to a microsecond past it. An attempt's failure time is when the loop's warning
  // was given (the last one's, when the loop halted); the clock stands still while a pass runs.
  std::vector<async::TimePoint> failed_at;
  std::vector<async::Duration> retry_delays;
  const auto failures_reach = [&](std::size_t failures) {
    return wait_for([&] { return consecutive_failures(a_) == failures; }, 10s);
  };
  const auto retry_given = [&](std::size_t n) -> std::optional<std::pair<async::TimePoint, async::Duration>> {
    std::optional<std::pair<async::TimePoint, async::Duration>> found;
    wait_for([&] {
      const auto all = retries();
      if (all.size() > n) found = all[n];
      return found.has_value();
    }, 1s);
    return found;
  };
  ASSERT_TRUE(wait_for([&] {
    if (wait_for([&] { return consecutive_failures(a_) == 1; }, 200ms)) return true;
    clock.advance(1s);
    return false;
  }));
  // The edit's own pass, about a second after it (not the next 30 s tick).
  EXPECT_LE(clock.now() - outage_began, 3s);
  for (std::size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE("retry " + std::to_string(n + 1));
    const auto retry = retry_given(n);
    ASSERT_TRUE(retry.has_value()) << dump();
    failed_at.push_back(retry->first);
    retry_delays.push_back(retry->second);
    const auto due = retry->first + retry->second;
    std::this_thread::sleep_for(20ms);  // the loop arms its timer right after the warning
    clock.advance(due - 1ms - clock.now());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(consecutive_failures(a_), n + 1) << "an attempt before its delay was over";
    clock.advance(1ms + 1us);
    ASSERT_TRUE(failures_reach(n + 2)) << dump();
  }
  // The fourth failure used up the retries: the loop recorded it and ended.
  ASSERT_TRUE(wait_for([&] { return !runtime_state(a_).running; }, 1s));
  failed_at.push_back(clock.now());
  const std::vector<async::Duration> bases = {30s, 60s, 120s};
  for (std::size_t n = 0; n < bases.size(); ++n) {
    // The interval, doubled, doubled again, each with an extra of less than itself.
    const auto gap = failed_at[n + 1] - failed_at[n];
    EXPECT_GE(gap, bases[n]) << "gap " << n + 1;
    EXPECT_LT(gap, 2 * bases[n] + 1us) << "gap " << n + 1;
    EXPECT_EQ(gap, retry_delays[n] + 1us) << "gap " << n + 1;
  }

  // The rest of the ten minutes: no further attempt, the status says why sync stopped.
  ASSERT_LT(clock.now() - outage_began, 10min);
  clock.advance(10min - (clock.now() - outage_began));
  std::this_thread::sleep_for(50ms);
  auto status = a_.status();
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(status["consecutive_failures"], 4);
  EXPECT_EQ(status["last_error_kind"], "transient");
  ASSERT_TRUE(status["last_error"].is_string()) << status.dump();
  EXPECT_NE(status["last_error"].get<std::string>().find("rezavoviv network"), std::string::npos) << status["last_error"];
  ASSERT_TRUE(status["activity_log"].is_array()) << status.dump();
  const auto failed_passes = std::ranges::count_if(status["activity_log"], [](const nlohmann::json& entry) {
    return entry["status"] == "failed" && entry["trigger"] == "background";
  });
  EXPECT_EQ(failed_passes, 4) << status["activity_log"].dump();
  EXPECT_NE(a_.database.text("SELECT count(*) FROM rezavoviv_changes"), "0");
  EXPECT_EQ(retries().size(), 3u);

  // The relay is back on its port. "Sync now" on A sends the edit; B, opened again, gets it.
  base::log::set_subscriber(previous_subscriber_);
  capturing_ = false;
  paused_.reset();
  server_ = std::make_unique<sync_relay::Server>(relay_);
  ASSERT_EQ(relay_runtime_.block_on(server_->listen("127.0.0.1", port_)), port_);
  held.reset();
  sync_now(a_);
  status = a_.status();
  EXPECT_EQ(status["last_error"], nullptr) << status.dump();
  EXPECT_EQ(status["consecutive_failures"], 0);
  // One pass: the ended background loop stays ended until the next start or configuration.
  EXPECT_EQ(status["running"], false);
  EXPECT_EQ(a_.database.text("SELECT count(*) FROM rezavoviv_changes"), "0");

  start_device(b_);
  sync_now(b_);
  EXPECT_EQ(title(b_), "Planning, edited offline");
  status = b_.status();
  EXPECT_EQ(status["last_error"], nullptr) << status.dump();
  EXPECT_EQ(status["running"], true);
}

}  // namespace
}  // namespace db_plugin
