// Installing the bundled command-line tool into ~/.local/bin and reporting its state.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <base/log.hpp>
#include <json/write.hpp>
#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include "embedded_cli.hpp"

namespace brevanto {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStable = "ai.theosme.brevanto.stable";

// A home directory with a bundled tool in <root>/lib/cli/, and PATH under the test's control.
class EmbeddedCliTest : public testing::Test {
 protected:
  EmbeddedCliTest() {
    env_.set("HOME", (dir_.path() / "home").string());
    set_path_with_bin(true);
    dir_.write_file("lib/cli/" + std::string(cli_resource_name()), "tool v1");
    locations_.resource_dir = dir_.path() / "lib";
  }

  fs::path bin() const { return dir_.path() / "home/.local/bin"; }
  fs::path installed() const { return bin() / "corvane"; }
  void set_path_with_bin(bool with_bin) {
    env_.set("PATH", with_bin ? "/usr/bin:" + bin().string() + "/:/bin" : "/usr/bin:/bin");
  }
  std::vector<std::string> bin_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(bin())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TempDir dir_;
  test_support::ScopedEnv env_;
  CliResourceLocations locations_;
};

TEST(CliCommandName, FollowsTheWholeBundleIdentifier) {
  const std::pair<std::string, std::string> cases[] = {
      {"ai.theosme.brevanto.stable", "corvane"},
      {"ai.theosme.brevanto.nightly", "corvane-nightly"},
      {"ai.theosme.brevanto.staging", "corvane-staging"},
      {"ai.theosme.brevanto.dev", "corvane-dev"},
      {"ai.theosme.brevanto.Nightly", "corvane"},
      {"ai.theosme.brevanto.nightly.x", "corvane"},
  };
  for (const auto& [identifier, name] : cases) EXPECT_EQ(cli_command_name(identifier), name) << identifier;
}

TEST_F(EmbeddedCliTest, FindsTheResourceInCandidateOrder) {
  // A directory named like the tool beside the executable does not count.
  fs::create_directories(dir_.path() / "exe/corvane-cli");
  locations_.executable_dir = dir_.path() / "exe";
  EXPECT_EQ(find_cli_resource(locations_), dir_.path() / "lib/cli" / cli_resource_name());

  fs::remove(dir_.path() / "exe/corvane-cli");
  const fs::path beside = dir_.write_file("exe/corvane-cli", "tool");
  EXPECT_EQ(find_cli_resource(locations_), beside);

  const fs::path dev = dir_.write_file("src/resources/cli/" + std::string(cli_resource_name()), "dev tool");
  EXPECT_EQ(find_cli_resource({.development_dir = dir_.path() / "src"}), dev);
  EXPECT_EQ(find_cli_resource({.executable_dir = dir_.path() / "nowhere"}), std::nullopt);
}

TEST_F(EmbeddedCliTest, ReleaseBuildsDoNotLookIntoTheSourceTree) {
#ifdef BREVANTO_CLI_FROM_SOURCE_TREE
  GTEST_SKIP() << "development build";
#else
  EXPECT_EQ(cli_resource_locations().development_dir, std::nullopt);
#endif
}

TEST_F(EmbeddedCliTest, ReportsEachStateOfTheInstallPath) {
  const std::string path = installed().string();
  EXPECT_EQ(embedded_cli_status(kStable, locations_),
            (EmbeddedCliStatus{true, "corvane", path, EmbeddedCliState::missing,
                               "Install the command at " + path + " and add it to your user PATH."}));

  dir_.write_file("home/.local/bin/corvane", "tool");
  EXPECT_EQ(embedded_cli_status(kStable, locations_).state, EmbeddedCliState::installed);
  EXPECT_EQ(embedded_cli_status(kStable, locations_).details,
            "Installed at " + path + " and available in new terminals.");

  set_path_with_bin(false);
  EXPECT_EQ(embedded_cli_status(kStable, locations_).state, EmbeddedCliState::missing);

  fs::remove(installed());
  fs::create_symlink(dir_.path() / "lib/cli" / cli_resource_name(), installed());
  EXPECT_EQ(embedded_cli_status(kStable, locations_),
            (EmbeddedCliStatus{true, "corvane", path, EmbeddedCliState::conflict,
                               "Another file already exists at " + path + "."}));

  // Without the resource the install path is not looked at.
  EXPECT_EQ(embedded_cli_status(kStable, {}),
            (EmbeddedCliStatus{true, "corvane", path, EmbeddedCliState::resource_missing,
                               "The CLI is not included in this build of Brevanto."}));
}

TEST_F(EmbeddedCliTest, AnUnexaminablePathIsAConflictWithTheReason) {
  dir_.write_file("home/.local", "a file where a directory belongs");
  const auto status = embedded_cli_status(kStable, locations_);
  EXPECT_EQ(status.state, EmbeddedCliState::conflict);
  EXPECT_EQ(status.details, "Failed to inspect " + installed().string() + ": Not a directory");
}

TEST_F(EmbeddedCliTest, StatusJsonKeepsTheFieldOrder) {
  const EmbeddedCliStatus status{true, "corvane", "/h/.local/bin/corvane", EmbeddedCliState::resource_missing, "d"};
  EXPECT_EQ(json::to_text(status),
            R"({"supported":true,"commandName":"corvane","installPath":"/h/.local/bin/corvane",)"
            R"("state":"resource_missing","details":"d"})");
  EXPECT_EQ(json::to_text(EmbeddedCliStatus{false, "corvane", "", EmbeddedCliState::unsupported, std::nullopt}),
            R"({"supported":false,"commandName":"corvane","installPath":"","state":"unsupported","details":null})");
}

TEST_F(EmbeddedCliTest, InstallsAnExecutableCopyAndReinstallsOverIt) {
  const auto first = install_embedded_cli(kStable, locations_);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->state, EmbeddedCliState::installed);
  EXPECT_EQ(dir_.read_file("home/.local/bin/corvane"), "tool v1");
  struct stat info {};
  ASSERT_EQ(::stat(installed().c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  EXPECT_FALSE(info.st_mode & (S_IWGRP | S_IWOTH));

  dir_.write_file("lib/cli/" + std::string(cli_resource_name()), "tool v2");
  const auto second = install_embedded_cli(kStable, locations_);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->state, EmbeddedCliState::installed);
  EXPECT_EQ(dir_.read_file("home/.local/bin/corvane"), "tool v2");
  EXPECT_EQ(bin_entries(), std::vector<std::string>{"corvane"});  // no working files left
}

TEST_F(EmbeddedCliTest, ADirectoryNotOnThePathIsReportedNotEdited) {
  set_path_with_bin(false);
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  const auto status = install_embedded_cli(kStable, locations_);
  base::log::set_subscriber(previous);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->state, EmbeddedCliState::missing);
  EXPECT_EQ(dir_.read_file("home/.local/bin/corvane"), "tool v1");
  EXPECT_TRUE(capture->contains("cli_install_dir_not_on_path"));
  EXPECT_FALSE(fs::exists(dir_.path() / "home/.profile"));
}

TEST_F(EmbeddedCliTest, RefusesToInstallOverSomethingElse) {
  fs::create_directories(installed() / "keep");
  const auto result = install_embedded_cli(kStable, locations_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Another file already exists at " + installed().string() + ". Move it before installing the Brevanto CLI.");
  EXPECT_TRUE(fs::is_directory(installed() / "keep"));
  EXPECT_EQ(bin_entries(), std::vector<std::string>{"corvane"});
}

TEST_F(EmbeddedCliTest, WithoutAResourceNothingIsTouched) {
  const auto result = install_embedded_cli(kStable, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, EmbeddedCliState::resource_missing);
  EXPECT_FALSE(fs::exists(bin()));
}

TEST_F(EmbeddedCliTest, AStaleTemporaryLinkIsRemovedNotWrittenThrough) {
  const fs::path victim = dir_.write_file("victim", "untouched");
  fs::create_directories(bin());
  fs::create_symlink(victim, bin() / (".corvane.tmp-" + std::to_string(::getpid())));
  dir_.write_file("home/.local/bin/.corvane.old", "older");

  ASSERT_TRUE(replace_cli_file(dir_.path() / "lib/cli" / cli_resource_name(), installed()));
  EXPECT_EQ(dir_.read_file("victim"), "untouched");
  EXPECT_EQ(dir_.read_file("home/.local/bin/corvane"), "tool v1");
  EXPECT_EQ(bin_entries(), std::vector<std::string>{"corvane"});
}

TEST_F(EmbeddedCliTest, FailuresNameTheStepAndKeepTheInstalledFile) {
  dir_.write_file("home/.local/bin/corvane", "installed");
  const std::string temporary = (bin() / (".corvane.tmp-" + std::to_string(::getpid()))).string();

  // A resource that cannot be read fails the copy; the installed file stays.
  auto copied = replace_cli_file(dir_.path() / "lib", installed());
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message, "Could not copy the bundled CLI to " + temporary + ": Is a directory");
  EXPECT_EQ(dir_.read_file("home/.local/bin/corvane"), "installed");

  // A non-empty directory where the temporary file goes cannot be prepared.
  fs::remove(temporary);
  fs::create_directories(fs::path(temporary) / "x");
  auto prepared = replace_cli_file(dir_.path() / "lib/cli" / cli_resource_name(), installed());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message, "Could not prepare the CLI update at " + temporary + ": Directory not empty");

  // An install directory that cannot be created.
  const fs::path blocked = dir_.write_file("blocked", "");
  auto created = replace_cli_file(dir_.path() / "lib/cli" / cli_resource_name(), blocked / "bin/corvane");
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().message.starts_with("Could not create " + (blocked / "bin").string() + ": "))
      << created.error().message;
}

TEST_F(EmbeddedCliTest, ConcurrentInstallsInOneProcessAllSucceed) {
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        if (!install_embedded_cli(kStable, locations_)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(dir_.read_file("home/.local/bin/corvane"), "tool v1");
  EXPECT_EQ(bin_entries(), std::vector<std::string>{"corvane"});
}

}  // namespace
}  // namespace brevanto
