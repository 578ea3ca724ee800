// Start-up guards: the crash-report check, the onboarding request, the launch and channel locks, and
// the failure report's text.
#include "db/app_data_dir.hpp"
#include "db/startup_services.hpp"
#include "lib/onboarding.hpp"
#include "lib/service_endpoints.hpp"
#include "lib/setup_hook.hpp"
#include "shell_core_fixture.hpp"
#include "startup/channels.hpp"
#include "startup/crash_reporter.hpp"
#include "startup/failure_report.hpp"
#include "startup/launch_locks.hpp"

#include <remote-hosts/remote_hosts.hpp>

namespace brevanto {
namespace {

using testing::TempHome;

TEST(CrashReporterCheck, MatchesAnArgumentBeginningWithTheFullFlag) {
  const struct {
    std::vector<std::string_view> args;
    bool expected;
  } cases[] = {
      {{"brevanto"}, false},
      {{"brevanto", "--crash-reporter-server"}, true},
      {{"brevanto", "--x", "--crash-reporter-server=/tmp/sock,1"}, true},
      {{"--crash-reporter-server"}, true},  // the program path counts too
      {{"brevanto", "--crash-reporter-serve"}, false},
      {{"brevanto", "x--crash-reporter-server"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_crash_reporter_process(c.args), c.expected) << c.args.back();
}

TEST(Onboarding, ParsesValuesAndAcceptsOnlyARecentTimestamp) {
  const std::int64_t now = 1'700'000'000'500;
  const struct {
    const char* value;
    OnboardingDecision expected;
  } cases[] = {
      {"1", OnboardingDecision::start_over},      {"true", OnboardingDecision::start_over},
      {"0", OnboardingDecision::done},            {"false", OnboardingDecision::done},
      {"", OnboardingDecision::none},             {"+", OnboardingDecision::none},
      {"-", OnboardingDecision::none},            {"TRUE", OnboardingDecision::none},
      {"1700000000", OnboardingDecision::start_over},   // 0.5 s ago
      {"+1699999999", OnboardingDecision::start_over},  // 1.5 s ago
      {"1699999998", OnboardingDecision::none},         // 2.5 s ago: the limit itself
      {"1699999997", OnboardingDecision::none},         // 3.5 s ago
      {"1700000002", OnboardingDecision::start_over},   // 1.5 s ahead: clocks may differ a little
      {"1700000100", OnboardingDecision::none},         // far in the future: a stale value, not a request
      {"7", OnboardingDecision::none},
      {"99999999999999999999", OnboardingDecision::none},
      {"-5", OnboardingDecision::none},           {"12a", OnboardingDecision::none},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_onboarding_value(c.value, now), c.expected) << c.value;
}

TEST(Onboarding, TheCommandLineComesFirstAndFallsThroughToTheEnvironment) {
  const std::int64_t now = 1'700'000'000'000;
  using A = std::vector<std::string_view>;
  const struct {
    A args;
    const char* env;
    OnboardingDecision expected;
  } cases[] = {
      {{"b", "--onboarding", "1"}, nullptr, OnboardingDecision::start_over},
      {{"b", "--onboarding=1"}, nullptr, OnboardingDecision::start_over},
      {{"b", "--onboarding='1'"}, nullptr, OnboardingDecision::start_over},
      {{"b", "--onboarding=\"true\""}, nullptr, OnboardingDecision::start_over},
      {{"b", "--onboarding=0"}, "1", OnboardingDecision::done},
      {{"b", "--onboarding"}, "1", OnboardingDecision::start_over},
      {{"b", "--onboarding="}, "0", OnboardingDecision::done},
      {{"b", "--onboarding", "7"}, "1", OnboardingDecision::start_over},
      {{"b", "--background"}, nullptr, OnboardingDecision::none},
      {{"b"}, "TRUE", OnboardingDecision::none},
      {{"--onboarding=1"}, nullptr, OnboardingDecision::none},  // the program path is not an option
  };
  for (const auto& c : cases)
    EXPECT_EQ(onboarding_decision(c.args, c.env, now), c.expected) << c.args.back() << " env " << (c.env ? c.env : "-");
}

TEST(Channels, NameTheOtherChannelAndItsDisplayName) {
  EXPECT_EQ(other_channel_identifier(kStableIdentifier), kNightlyIdentifier);
  EXPECT_EQ(other_channel_identifier(kNightlyIdentifier), kStableIdentifier);
  EXPECT_EQ(other_channel_identifier("ai.theosme.brevanto.dev"), std::nullopt);
  EXPECT_EQ(other_channel_identifier("ai.theosme.brevanto.Nightly"), std::nullopt);
  EXPECT_EQ(other_channel_running_line(kNightlyIdentifier, kStableIdentifier),
            "Brevanto is running on the shared database; exiting Brevanto Nightly");
  EXPECT_EQ(other_channel_running_line(kStableIdentifier, kNightlyIdentifier),
            "Brevanto Nightly is running on the shared database; exiting Brevanto");
}

TEST(LaunchLocks, TellAHeldLockApartAndProbeTheOtherChannelFirst) {
  TempHome home;
  auto launch = acquire_launch_lock(kStableIdentifier);
  ASSERT_TRUE(std::holds_alternative<LockAcquired>(launch));
  EXPECT_TRUE(std::holds_alternative<LockHeldByAnother>(acquire_launch_lock(kStableIdentifier)));
  EXPECT_TRUE(std::holds_alternative<LockHeldByAnother>(acquire_launch_lock(kNightlyIdentifier)))
      << "nightly shares the stable build's directory";

  auto stable = acquire_channel_lock(kStableIdentifier);
  ASSERT_TRUE(std::holds_alternative<LockAcquired>(stable));
  EXPECT_TRUE(std::get<LockAcquired>(stable).lock.has_value());
  EXPECT_TRUE(std::filesystem::exists(home.base() / "ai.theosme.brevanto.nightly.running.lock"));

  auto same_channel = acquire_channel_lock(kStableIdentifier);
  ASSERT_TRUE(std::holds_alternative<LockAcquired>(same_channel));
  EXPECT_FALSE(std::get<LockAcquired>(same_channel).lock.has_value());

  auto nightly = acquire_channel_lock(kNightlyIdentifier);
  ASSERT_TRUE(std::holds_alternative<OtherChannelRunning>(nightly));
  EXPECT_EQ(std::get<OtherChannelRunning>(nightly).other_identifier, kStableIdentifier);
}

TEST(LaunchLocks, ABuildWithoutAChannelTakesNothing) {
  TempHome home;
  auto dev = acquire_channel_lock("ai.theosme.brevanto.dev");
  ASSERT_TRUE(std::holds_alternative<LockAcquired>(dev));
  EXPECT_FALSE(std::get<LockAcquired>(dev).lock.has_value());
  EXPECT_FALSE(std::filesystem::exists(home.data())) << "nothing created";
}

// A data folder that cannot be made or written (a read-only disk; here a file in its place): the locks go
// to a private folder of the runtime folder, where a second start finds them held.
TEST(LaunchLocks, GoToTheRuntimeFolderWhereTheDataFolderCannotBeWritten) {
  TempHome home;
  test_support::TempDir runtime;
  test_support::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  home.dir.write_file("data", "a file where the directory should be");
  auto launch = acquire_launch_lock(kStableIdentifier);
  ASSERT_TRUE(std::holds_alternative<LockAcquired>(launch)) << (std::holds_alternative<LockFailed>(launch) ? std::get<LockFailed>(launch).error : "held");
  EXPECT_TRUE(std::holds_alternative<LockHeldByAnother>(acquire_launch_lock(kStableIdentifier)));
  const auto dir = instance_files_dir(home.data() / "brevanto");
  EXPECT_EQ(dir.parent_path(), runtime.path());
  EXPECT_TRUE(dir.filename().string().starts_with("brevanto-")) << dir;
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::exists(dir / "launch.lock"));
  auto channel = acquire_channel_lock(kStableIdentifier);
  ASSERT_TRUE(std::holds_alternative<LockAcquired>(channel));
  EXPECT_TRUE(std::filesystem::exists(dir / "ai.theosme.brevanto.nightly.running.lock"));
  // A folder it may write keeps them.
  EXPECT_EQ(instance_files_dir(runtime.path()), runtime.path());
}

TEST(StartupFailure, TheLineIsRedacted) {
  EXPECT_EQ(startup_failure_line("failed to open application database: /home/ann/.local/share/brevanto/app.db: denied",
                                 std::string("/home/ann")),
            "Brevanto failed to start: failed to open application database: [HOME]/.local/share/brevanto/app.db: denied");
  EXPECT_EQ(startup_failure_line("mail ann@example.com", std::nullopt), "Brevanto failed to start: mail [EMAIL_REDACTED]");
}

TEST(DockTrayVisibility, ReadsBooleansOfGeneralAndDefaultsToTrue) {
  test_support::TempDir dir;
  const struct {
    const char* content;  // null: no file
    DockTrayVisibility expected;
  } cases[] = {
      {nullptr, {true, true}},
      {R"({"general": {"show_tray_icon": false}})", {true, false}},
      {R"({"general": {"show_app_in_dock": false, "show_tray_icon": true}})", {false, true}},
      {R"({"general": {"show_app_in_dock": "no"}})", {true, true}},
      {R"({"general": [false]})", {true, true}},
      {"{}", {true, true}},
      {"not json", {true, true}},
  };
  for (const auto& c : cases) {
    const auto file = dir.path() / "settings.json";
    std::filesystem::remove(file);
    if (c.content) dir.write_file("settings.json", c.content);
    EXPECT_EQ(read_dock_tray_visibility(dir.path()), c.expected) << (c.content ? c.content : "no file");
  }
}

TEST(RemoteHostsAtStartup, TheSettingsHostsMemberOverTheDefaults) {
  test_support::TempDir dir;
  const auto before = remote_hosts::remote_hosts();
  const auto defaults = remote_hosts::RemoteHosts::defaults();
  EXPECT_EQ(updater_config().endpoints, std::vector<std::string>{"https://updates.brevanto.invalid/disabled"});
  dir.write_file("settings.json", R"({"hosts": {"cloud_api_base": "http://127.0.0.1:3999", "sign_in_base": "http://example.com",
                                              "update_endpoints": ["https://127.0.0.1:4999/a", "https://127.0.0.1:4999/b"]}})");
  load_remote_hosts(dir.path());
  EXPECT_EQ(remote_hosts::remote_hosts()->cloud_api_base, "http://127.0.0.1:3999");
  EXPECT_EQ(remote_hosts::remote_hosts()->sign_in_base, defaults.sign_in_base);
  // The updater is configured from the table read, as the app builder does after this.
  EXPECT_EQ(updater_config().endpoints, (std::vector<std::string>{"https://127.0.0.1:4999/a", "https://127.0.0.1:4999/b"}));
  EXPECT_EQ(analytics_client_config(), std::nullopt);  // the stock build carries no key
  remote_hosts::set_remote_hosts(before);
  for (const char* content : {"{}", "not json", R"({"hosts": 3})"}) {
    dir.write_file("settings.json", content);
    load_remote_hosts(dir.path());
    EXPECT_EQ(remote_hosts::remote_hosts()->cloud_api_base, defaults.cloud_api_base) << content;
    remote_hosts::set_remote_hosts(before);
  }
}

}  // namespace
}  // namespace brevanto
