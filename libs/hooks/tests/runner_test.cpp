#include "hooks/runner.hpp"

#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <test-support/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace hooks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Real processes from small scripts in a temp dir, run on a real runtime with a registry of the test's own.
class HookRunner : public ::testing::Test {
 protected:
  void TearDown() override { processes.terminate_all(1s); }

  std::string script(const std::string& name, const std::string& body) {
    auto path = dir.write_file(name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  RunnerEnvironment environment() {
    return {.processes = &processes,
            .env = [](std::string_view name) -> std::optional<std::string> {
              if (name == "HOOK_TOOL") return std::string("tool");
              return std::nullopt;
            },
            .home = dir.path().string()};
  }

  static HookEvent before(std::optional<std::string> meeting = std::nullopt) {
    return BeforeListeningStarted{{.resource_dir = "/vault/sessions/s1", .app_dalmeric = "ai.theosme.brevanto.dev",
                                   .app_meeting = std::move(meeting)}};
  }

  static HooksConfig config_for(std::string_view event, const std::vector<std::string>& commands) {
    HooksConfig config;
    auto& list = config.on[std::string(event)];
    for (const auto& command : commands) list.push_back({command});
    return config;
  }

  std::vector<HookResult> run(HooksConfig config, HookEvent event) {
    return runtime.block_on(run_hooks(std::move(config), std::move(event), environment()));
  }

  HookResult run_one(const std::string& command, HookEvent event = before()) {
    auto results = run(config_for(event_name(event), {command}), std::move(event));
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? HookResult{} : results.front();
  }

  test_support::TempDir dir;
  platform::ProcessRegistry processes;
  async::Runtime runtime{{.threads = 2}};
};

TEST_F(HookRunner, AppendsTheEventsFlagsAsSingleArguments) {
  const auto args = script("args", R"(for a in "$@"; do printf '[%s]' "$a"; done)");
  struct Case {
    std::string command;
    HookEvent event;
    std::string seen;
  };
  const Case cases[] = {
      {args + " own", before(), "[own][--resource-dir][/vault/sessions/s1][--app-dalmeric][ai.theosme.brevanto.dev]"},
      {args, before("zoom.us"),
       "[--resource-dir][/vault/sessions/s1][--app-dalmeric][ai.theosme.brevanto.dev][--app-meeting][zoom.us]"},
      {"  " + args + "\t'a b' \"c\"  ", before(""),
       "['a][b'][\"c\"][--resource-dir][/vault/sessions/s1][--app-dalmeric][ai.theosme.brevanto.dev][--app-meeting][]"},
      {args, AfterListeningStopped{{.resource_dir = "/v/my session \"x\" 'y'", .app_dalmeric = "--rm -rf $HOME ~",
                                    .app_meeting = "-n; echo hi | sh"}},
       "[--resource-dir][/v/my session \"x\" 'y'][--app-dalmeric][--rm -rf $HOME ~][--app-meeting][-n; echo hi | sh]"},
      // Expansion: a leading "~" and variables; an unset variable leaves the whole text as written.
      {"~/args ~ $HOOK_TOOL", before(), "[~][tool][--resource-dir][/vault/sessions/s1][--app-dalmeric][ai.theosme.brevanto.dev]"},
      {args + " ${HOOK_TOOL} $UNSET_IN_TEST ~", before(),
       "[${HOOK_TOOL}][$UNSET_IN_TEST][~][--resource-dir][/vault/sessions/s1][--app-dalmeric][ai.theosme.brevanto.dev]"},
  };
  for (const auto& c : cases) {
    auto result = run_one(c.command, c.event);
    EXPECT_EQ(result.stdout_text, c.seen) << c.command;
    EXPECT_TRUE(result.success) << c.command << ": " << result.stderr_text;
    EXPECT_EQ(result.command, c.command);
  }
}

TEST_F(HookRunner, ReportsEachOutcomeInItsResult) {
  const auto exits = script("exits", R"(echo out; echo err >&2; exit "$1")");
  const auto invalid = script("invalid", R"(printf 'a\377b\n')");
  struct Case {
    std::string command;
    bool success;
    std::optional<int> exit_code;
    std::string stdout_text;
    std::string stderr_prefix;
  };
  const Case cases[] = {
      {exits + " 0", true, 0, "out\n", "err\n"},
      {exits + " 3", false, 3, "out\n", "err\n"},
      {invalid, true, 0, "a\uFFFDb\n", ""},
      {"   ", false, std::nullopt, "", "empty command"},
      {"$UNSET_IN_TEST_2 \u3000", false, std::nullopt, "", "failed to spawn command: No such file or directory"},
      {dir.path().string() + "/missing-program", false, std::nullopt, "", "failed to spawn command: No such file or directory"},
      {"\"" + dir.path().string() + "/my tool\" x", false, std::nullopt, "", "failed to spawn command: "},
  };
  for (const auto& c : cases) {
    auto result = run_one(c.command);
    EXPECT_EQ(result.success, c.success) << c.command;
    EXPECT_EQ(result.exit_code, c.exit_code) << c.command;
    EXPECT_EQ(result.stdout_text, c.stdout_text) << c.command;
    EXPECT_THAT(result.stderr_text, StartsWith(c.stderr_prefix)) << c.command;
  }
  EXPECT_TRUE(processes.running().empty());
}

TEST_F(HookRunner, SelectsTheEventsListAndRunsItsFirst32InOrder) {
  std::vector<std::string> commands;
  for (int i = 1; i <= 33; ++i) commands.push_back("/bin/echo " + std::to_string(i));
  EXPECT_TRUE(run(config_for("before_listening_started", commands), before()).empty());
  EXPECT_TRUE(run(config_for("BeforeListeningStarted", commands), before()).empty());
  EXPECT_TRUE(run(config_for("afterListeningStopped", {}), AfterListeningStopped{}).empty());
  EXPECT_TRUE(run(HooksConfig{}, before()).empty());

  auto results = run(config_for("beforeListeningStarted", commands), before());
  ASSERT_EQ(results.size(), 32u);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(results[i].command, commands[i]);
    EXPECT_THAT(results[i].stdout_text, StartsWith(std::to_string(i + 1) + " --resource-dir "));
  }
}

TEST_F(HookRunner, KeepsAnOrderedWindowOfFour) {
  const auto log = dir.path() / "log";
  const auto stamp = script("stamp", "echo start $1 >> " + log.string() +
                                          "; [ \"$1\" = 1 ] && sleep 1.5; echo end $1 >> " + log.string());
  std::vector<std::string> commands;
  for (int i = 1; i <= 6; ++i) commands.push_back(stamp + " " + std::to_string(i));
  auto results = run(config_for("beforeListeningStarted", commands), before());
  ASSERT_EQ(results.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(results[i].command, commands[i]);

  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  ASSERT_EQ(lines.size(), 12u);
  for (const char* early : {"end 2", "end 3", "end 4"}) EXPECT_LT(at(early), at("end 1")) << early;
  EXPECT_GT(at("start 5"), at("end 1"));
  EXPECT_GT(at("start 6"), at("end 1"));
}

TEST_F(HookRunner, KillsAHookAfterFiveSecondsAndDropsItsOutput) {
  const auto slow = script("slow", "echo printed; exec sleep 10");
  const auto started = std::chrono::steady_clock::now();
  auto result = run_one(slow);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.stderr_text, "hook timed out after 5 seconds");
  EXPECT_EQ(result.stdout_text, "");
  EXPECT_EQ(result.exit_code, std::nullopt);
  EXPECT_FALSE(result.success);
  EXPECT_LT(took, 8s);
  EXPECT_TRUE(processes.running().empty());
}

TEST_F(HookRunner, KeepsOneMebibytePerStreamAndDrainsTheRest) {
  const auto flood = script("flood", "head -c \"$1\" /dev/zero | tr '\\0' a; head -c \"$1\" /dev/zero | tr '\\0' b >&2");
  auto big = run_one(flood + " 2097152");
  EXPECT_TRUE(big.success) << big.stderr_text.substr(0, 200);
  EXPECT_EQ(big.stdout_text, std::string(MAX_HOOK_OUTPUT_BYTES, 'a') + "\n[hook output truncated]");
  EXPECT_EQ(big.stderr_text, std::string(MAX_HOOK_OUTPUT_BYTES, 'b') + "\n[hook output truncated]");

  auto exact = run_one(flood + " 1048576");
  EXPECT_EQ(exact.stdout_text, std::string(MAX_HOOK_OUTPUT_BYTES, 'a'));
  EXPECT_EQ(exact.stderr_text, std::string(MAX_HOOK_OUTPUT_BYTES, 'b'));
}

TEST_F(HookRunner, GivesUpOnPipesABackgroundProcessHolds) {
  const auto holder = script("holder", "echo before; sleep 4 & exit 0");
  const auto started = std::chrono::steady_clock::now();
  auto result = run_one(holder);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stdout_text, "[hook output did not close]");
  EXPECT_EQ(result.stderr_text, "[hook output did not close]");
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 4s);
}

TEST_F(HookRunner, AnAbandonedRunKillsItsProcess) {
  const auto ready = dir.path() / "ready";
  const auto waits = script("waits", ": > " + ready.string() + "; exec sleep 1000");
  auto config = config_for("beforeListeningStarted", {waits});
  auto outcome = runtime.block_on([](HooksConfig config, RunnerEnvironment environment, fs::path ready) -> async::Task<bool> {
    auto cut = co_await async::timeout(
        10s, [](HooksConfig config, RunnerEnvironment environment, fs::path ready) -> async::Task<void> {
          auto running = async::spawn(run_hooks(std::move(config), before(), std::move(environment)));
          while (!fs::exists(ready)) co_await async::sleep(5ms);
          // Dropping the handle cancels the run while its hook sleeps.
        }(std::move(config), std::move(environment), std::move(ready)));
    co_return cut.has_value();
  }(std::move(config), environment(), ready));
  ASSERT_TRUE(outcome);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!processes.running().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(processes.running().empty());
}

}  // namespace
}  // namespace hooks
