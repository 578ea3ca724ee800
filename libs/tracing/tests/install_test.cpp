#include "tracing/install.hpp"

#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tracing {
namespace {
namespace fs = std::filesystem;

constexpr const char* kIdentifier = "ai.theosme.brevanto.stable";

// Standard error sent to a file while the object lives.
class StderrCapture {
 public:
  explicit StderrCapture(const fs::path& file) : path_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  fs::path path_;
  int saved_ = -1;
};

class InstallTest : public ::testing::Test {
 protected:
  test_support::TempDir data;
  test_support::TempDir scratch;
  test_support::ScopedEnv env;

  InstallTest() {
    env.set("XDG_DATA_HOME", data.path().string()).set("NO_COLOR", "1").set(LOG_FILTER_ENV, "debug");
  }
  ~InstallTest() override { base::log::set_subscriber(nullptr); }
};

TEST_F(InstallTest, DeletesOnlyTheEarlierProductsLogFiles) {
  for (const char* name : {"dalmeric/log", "dalmeric/log.3", "dalmeric/notes.txt", "ai.theosme.brevanto.staging/log.1"}) {
    data.write_file(name, "x");
  }
  delete_legacy_log_files(kIdentifier);
  EXPECT_FALSE(fs::exists(data.path() / "dalmeric/log"));
  EXPECT_FALSE(fs::exists(data.path() / "dalmeric/log.3"));
  EXPECT_TRUE(fs::exists(data.path() / "dalmeric/notes.txt"));
  EXPECT_TRUE(fs::exists(data.path() / "ai.theosme.brevanto.staging/log.1"));

  data.write_file("dalmeric/log", "x");
  delete_legacy_log_files("ai.theosme.brevanto.staging");
  EXPECT_FALSE(fs::exists(data.path() / "ai.theosme.brevanto.staging/log.1"));
  EXPECT_TRUE(fs::exists(data.path() / "dalmeric/log"));

  env.set("XDG_DATA_HOME", (data.path() / "missing").string());
  delete_legacy_log_files(kIdentifier);  // no folder: nothing happens
}

TEST_F(InstallTest, InstallsConsoleAndFileOutputsThatWriteRedactedLines) {
  {
    StderrCapture capture(scratch.path() / "stderr");
    auto installed = install_log_subscriber({.identifier = kIdentifier});
    ASSERT_TRUE(installed.subscriber);
    ASSERT_TRUE(installed.file_guard);
    base::log::debug("db", "opened", {{"owner", "eve@corp.example"}});
    base::log::trace("db", "below_filter");
  }  // the guard goes: app.log is complete
  const std::string file = data.read_file(std::string(kIdentifier) + "/logs/app.log");
  EXPECT_TRUE(file.ends_with("DEBUG db: opened owner=[EMAIL_REDACTED]\n")) << file;
  EXPECT_EQ(file.find("below_filter"), std::string::npos);
  const std::string console = scratch.read_file("stderr");
  EXPECT_TRUE(console.ends_with("DEBUG db: opened owner=[EMAIL_REDACTED]\n")) << console;
}

TEST_F(InstallTest, UnusableLogsDirectoryMeansNoLoggingAtAll) {
  data.write_file("blocked", "a file, not a directory");
  env.set("XDG_DATA_HOME", (data.path() / "blocked").string());
  {
    StderrCapture capture(scratch.path() / "stderr");
    const auto installed = install_log_subscriber({.identifier = kIdentifier});
    EXPECT_FALSE(installed.subscriber);
    base::log::error("db", "lost");
  }
  const std::string console = scratch.read_file("stderr");
  EXPECT_TRUE(console.starts_with("Failed to create logs directory: create logs dir: ")) << console;
  EXPECT_EQ(console.find("lost"), std::string::npos);
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1);
}

TEST_F(InstallTest, UnopenableAppLogLeavesTheConsole) {
  data.write_file(std::string(kIdentifier) + "/logs/app.log/inside", "x");
  {
    StderrCapture capture(scratch.path() / "stderr");
    const auto installed = install_log_subscriber({.identifier = kIdentifier});
    EXPECT_TRUE(installed.subscriber);
    EXPECT_FALSE(installed.file_guard);
    base::log::info("db", "still_here");
  }
  const std::string console = scratch.read_file("stderr");
  EXPECT_TRUE(console.starts_with("Failed to create log file: Is a directory\n")) << console;
  EXPECT_NE(console.find("INFO db: still_here"), std::string::npos);
}

// Standard error on `fd` while the installed subscriber logs one line; the bytes that reached it.
std::string console_bytes(int write_fd, int read_fd) {
  std::fflush(stderr);
  const int saved = ::dup(2);
  ::dup2(write_fd, 2);
  {
    const auto installed = install_log_subscriber({.identifier = kIdentifier});
    base::log::info("db", "coloured_or_not");
    base::log::set_subscriber(nullptr);
  }
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::fcntl(read_fd, F_SETFL, O_NONBLOCK);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(read_fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

TEST_F(InstallTest, TheConsoleIsColouredOnlyOnATerminalWithoutNoColor) {
  struct Case {
    const char* name;
    bool terminal;
    const char* no_color;
    bool coloured;
  };
  const Case cases[] = {{"pipe", false, nullptr, false},
                        {"pipe with NO_COLOR", false, "1", false},
                        {"terminal", true, nullptr, true},
                        {"terminal with NO_COLOR empty", true, "", true},
                        {"terminal with NO_COLOR", true, "1", false}};
  for (const auto& c : cases) {
    if (c.no_color) env.set("NO_COLOR", c.no_color);
    else env.unset("NO_COLOR");
    int write_fd = -1;
    int read_fd = -1;
    if (c.terminal) {
      read_fd = ::posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(read_fd, 0);
      ASSERT_EQ(::grantpt(read_fd), 0);
      ASSERT_EQ(::unlockpt(read_fd), 0);
      write_fd = ::open(::ptsname(read_fd), O_RDWR | O_NOCTTY);
    } else {
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      read_fd = fds[0];
      write_fd = fds[1];
    }
    ASSERT_GE(write_fd, 0);
    const auto bytes = console_bytes(write_fd, read_fd);
    ::close(write_fd);
    ::close(read_fd);
    EXPECT_NE(bytes.find("db: coloured_or_not"), std::string::npos) << c.name << ": " << bytes;
    EXPECT_EQ(bytes.find('\x1b') != std::string::npos, c.coloured) << c.name << ": " << bytes;
  }
}

TEST_F(InstallTest, SkippedSubscriberStillDeletesLegacyLogs) {
  data.write_file("dalmeric/log.5", "x");
  const auto installed = install_log_subscriber({.identifier = kIdentifier, .skip_global_subscriber = true});
  EXPECT_FALSE(installed.subscriber);
  EXPECT_FALSE(fs::exists(data.path() / "dalmeric/log.5"));
  EXPECT_FALSE(fs::exists(data.path() / kIdentifier));
}

}  // namespace
}  // namespace tracing
