#include "tracing/log_file_output.hpp"

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tracing {
namespace {

// Holds the writer thread inside its first write until opened, and keeps what it was given.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;
  std::string written;
  int flushes = 0;
};

struct GatedWriter : ByteWriter {
  Gate* gate;
  explicit GatedWriter(Gate* g) : gate(g) {}
  std::expected<std::size_t, IoError> write(std::string_view bytes) override {
    std::unique_lock lock(gate->mutex);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });
    gate->written += bytes;
    return bytes.size();
  }
  std::expected<void, IoError> flush() override {
    std::lock_guard lock(gate->mutex);
    ++gate->flushes;
    return {};
  }
};

TEST(LogFileOutput, FullQueueDropsNewRecordsWithoutBlockingAndKeepsTheRest) {
  Gate gate;
  LogFileOutput output(std::make_unique<GatedWriter>(&gate));
  output.push("first\n");
  {
    std::unique_lock lock(gate.mutex);
    gate.cv.wait(lock, [&] { return gate.entered; });  // the writer thread is now stuck on "first"
  }
  // "first" still counts as waiting, so LOG_QUEUE_MAX_LINES - 1 more fit; every push returns at once.
  for (std::size_t i = 1; i < LOG_QUEUE_MAX_LINES + 25; ++i) output.push("r" + std::to_string(i) + "\n");
  EXPECT_EQ(output.dropped(), 25u);

  {
    std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  gate.cv.notify_all();
  output.flush();
  const std::string expected_tail = "r" + std::to_string(LOG_QUEUE_MAX_LINES - 1) + "\n";
  EXPECT_TRUE(gate.written.starts_with("first\nr1\nr2\n"));
  EXPECT_TRUE(gate.written.ends_with(expected_tail));
  EXPECT_EQ(std::count(gate.written.begin(), gate.written.end(), '\n'), static_cast<long>(LOG_QUEUE_MAX_LINES));

  output.push("after flush\n");  // room again once the queue has drained
  output.flush();
  EXPECT_TRUE(gate.written.ends_with("after flush\n"));
}

TEST(LogFileOutput, ShutdownWritesWhatIsQueuedThenFlushesAndRefusesMore) {
  Gate gate;
  gate.open = true;
  auto output = std::make_shared<LogFileOutput>(std::make_unique<GatedWriter>(&gate));
  for (int i = 0; i < 1000; ++i) output->push("line\n");
  { LogFileGuard guard(output); }
  EXPECT_EQ(gate.written.size(), 5000u);
  EXPECT_GE(gate.flushes, 1);
  output->push("too late\n");
  output->flush();
  EXPECT_EQ(gate.written.size(), 5000u);
}

TEST(OpenLogFileOutput, NoSecretOrPersonalDataReachesAppLog) {
  test_support::TempDir dir;
  dir.write_file("logs/log.3", "old layout");
  const char* lines[] = {
      "login alice@example.com from 192.168.1.20\n",
      "peer fe80:0:0:0:202:b3ff:fe1e:8329 session 6F9619FF-8B86-D011-B42D-00CF4FC964FF\n",
      "GET /v1/x Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.e30.sig\n",
      "config api_key=sk-proj-abcdef123456 apikey: abcdefgh12345678\n",
      "oauth access_token=ya29.a0AfH6SMB refresh_token=\"1//0gLongRefresh\"\n",
      "response {\"token\": \"tok_abc\", \"client_secret\":\"cs-123\"}\n",
      "headers x-api-key: 0123456789abcdef password=correct-horse\n",
      "saved /home/tester/notes/a.md\n",
      "provider said: insufficient_quota for key sk-never-logged\n",
  };
  const char* clear[] = {"alice@", "192.168", "fe80:0", "6F9619FF", "eyJhbGci", "sk-proj", "abcdefgh1234",
                         "ya29", "1//0g", "tok_abc", "cs-123", "0123456789abcdef", "correct-horse",
                         "/home/tester", "sk-never"};
  {
    auto opened = open_log_file_output(dir.path() / "logs", std::string("/home/tester"));
    ASSERT_TRUE(opened) << opened.error().to_string();
    for (const char* line : lines) opened->output->push(line);
  }  // the guard goes: everything queued is written
  const std::string content = dir.read_file("logs/app.log");
  for (const char* text : clear) EXPECT_EQ(content.find(text), std::string::npos) << text << "\n" << content;
  EXPECT_NE(content.find("login [EMAIL_REDACTED] from [IP_REDACTED]\n"), std::string::npos) << content;
  EXPECT_NE(content.find("saved [HOME]/notes/a.md\n"), std::string::npos);
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 8);  // the provider error line is dropped
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs/log.3"));
}

TEST(OpenLogFileOutput, FailsWhenAppLogCannotBeOpened) {
  test_support::TempDir dir;
  dir.write_file("logs/app.log/inside", "x");
  const auto opened = open_log_file_output(dir.path() / "logs", std::nullopt);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, std::errc::is_a_directory);
}

}  // namespace
}  // namespace tracing
