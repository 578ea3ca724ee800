#include "detect/mic/detector.hpp"
#include "detect/mic/usage.hpp"

#include <base/log.hpp>
#include <pulse/stream.hpp>
#include <test-support/pulse_server.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>

namespace detect {
namespace {

using Kind = MicUsageEvent::Kind;
const InstalledApp kZoom{"zoom", "zoom"};
const InstalledApp kSlack{"slack", "Slack"};
const InstalledApp kOwn{"brevanto", "Brevanto"};

TEST(MicUsage, DiffOfTwoPasses) {
  std::vector<InstalledApp> known = {kZoom};
  EXPECT_TRUE(diff_mic_apps(known, {{"zoom", "Zoom renamed"}}).empty());
  EXPECT_EQ(known, (std::vector<InstalledApp>{{"zoom", "Zoom renamed"}}));
  EXPECT_EQ(diff_mic_apps(known, {kSlack}),
            (std::vector<MicUsageEvent>{{Kind::MicStarted, {kSlack}}, {Kind::MicStopped, {{"zoom", "Zoom renamed"}}}}));
  EXPECT_EQ(debug_form(MicUsageEvent{Kind::MicStarted, {kZoom}}),
            R"(MicStarted([InstalledApp { id: "zoom", name: "zoom" }]))");
}

TEST(MicUsage, ErrorTexts) {
  const MicUsageError query{MicUsageError::Kind::AudioProcessQuery, "Connection refused"};
  EXPECT_EQ(query.to_string(), "failed to get audio processes: Connection refused");
  EXPECT_EQ(query.debug_form(), R"(AudioProcessQuery("Connection refused"))");
  EXPECT_EQ((MicUsageError{MicUsageError::Kind::AudioProcessState, "x"}).to_string(),
            "failed to inspect audio process state: x");
}

TEST(MicUsage, RecordingStreamsAsApplications) {
  std::vector<pulse::DeviceInfo> sources(2);
  sources[0].index = 1;
  sources[1].index = 2;
  sources[1].is_monitor = true;
  auto stream = [](std::uint32_t source, std::optional<std::int64_t> pid, bool corked = false) {
    pulse::SourceOutputInfo out;
    out.source = source;
    out.process_id = pid;
    out.corked = corked;
    out.process_binary = "client-binary";
    return out;
  };
  const std::vector<pulse::SourceOutputInfo> outputs = {
      stream(1, 30), stream(1, 20), stream(2, 40), stream(1, 50, true), stream(1, std::nullopt), stream(1, 0),
      stream(1, 99), stream(1, 60), stream(1, 70)};
  const std::map<std::int64_t, std::string> names = {{20, "Teams"}, {30, "teams"}, {40, "monitor"}, {50, "corked"},
                                                     {60, ".exe"},  {70, "Zoom"}};
  const auto apps = mic_apps_from_streams(outputs, sources, 99, [&](std::int64_t pid, const std::optional<std::string>& binary) {
    EXPECT_EQ(binary, "client-binary");
    auto it = names.find(pid);
    return it == names.end() ? std::nullopt : std::optional<std::string>(it->second);
  });
  EXPECT_EQ(apps, (std::vector<InstalledApp>{{"teams", "Teams"}, {"zoom", "Zoom"}}));
}

TEST(MicUsage, ProcessNamesFromProc) {
  EXPECT_EQ(process_executable_name(getpid(), "other"), std::filesystem::read_symlink("/proc/self/exe").filename().string());
  EXPECT_EQ(process_executable_name(0, "binary"), std::nullopt);
  EXPECT_EQ(process_executable_name(0x7fffffff, "binary"), std::nullopt);  // no such process
}

// Query results handed out one per pass; a pass without a result waits until the test gives one (or
// closes the script), so every pass happens when the test says.
class Script {
 public:
  MicQueryResult next() {
    std::unique_lock lock(mutex_);
    ++calls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !results_.empty() || closed_; });
    if (results_.empty()) return std::unexpected(MicUsageError{MicUsageError::Kind::AudioProcessQuery, "closed"});
    auto result = std::move(results_.front());
    results_.pop_front();
    if (!result && result.error().text == "throw") throw std::runtime_error("query failed badly");
    return result;
  }
  void push(MicQueryResult result) {
    std::lock_guard lock(mutex_);
    results_.push_back(std::move(result));
    changed_.notify_all();
  }
  // Waits until `n` passes have asked (and the ones before it have been served).
  void wait_for_calls(int n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_ >= n; });
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  MicDetector::QueryFactory factory() {
    return [this] { return MicQuery([this] { return next(); }); };
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<MicQueryResult> results_;
  int calls_ = 0;
  bool closed_ = false;
};

MicQueryResult failure(std::string text) {
  return std::unexpected(MicUsageError{MicUsageError::Kind::AudioProcessQuery, std::move(text)});
}

class Events {
 public:
  MicDetector::Callback callback() {
    return [this](MicUsageEvent event) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    };
  }
  std::vector<MicUsageEvent> get() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<MicUsageEvent> events_;
};

struct CapturedLogs {
  CapturedLogs() : logs(std::make_shared<base::log::CapturingSubscriber>()), previous(base::log::set_subscriber(logs)) {}
  ~CapturedLogs() { base::log::set_subscriber(previous); }
  std::shared_ptr<base::log::CapturingSubscriber> logs;
  std::shared_ptr<base::log::Subscriber> previous;
};

TEST(MicDetector, SeedIsSilentAndPassesReportChanges) {
  CapturedLogs captured;
  Script script;
  Events events;
  MicDetector detector(script.factory(), std::chrono::milliseconds(0));
  script.push(std::vector<InstalledApp>{kZoom, kOwn});  // seed: nothing reported
  script.push(std::vector<InstalledApp>{kSlack, kZoom, kOwn});
  script.push(failure("server gone"));  // a failed pass changes nothing
  script.push(std::vector<InstalledApp>{kSlack});
  detector.spawn(events.callback());
  script.wait_for_calls(5);
  script.close();
  detector.stop();
  EXPECT_EQ(events.get(), (std::vector<MicUsageEvent>{{Kind::MicStarted, {kSlack}}, {Kind::MicStopped, {kZoom}}}));
  EXPECT_TRUE(captured.logs->contains("failed_to_refresh_mic_apps"));
  EXPECT_TRUE(captured.logs->contains("detected"));
}

TEST(MicDetector, AFailedSeedReportsEveryUserOnTheFirstPass) {
  CapturedLogs captured;
  Script script;
  Events events;
  MicDetector detector(script.factory(), std::chrono::milliseconds(0));
  script.push(failure("no server"));
  script.push(std::vector<InstalledApp>{kSlack, kZoom});
  detector.spawn(events.callback());
  script.wait_for_calls(3);
  script.close();
  detector.stop();
  EXPECT_EQ(events.get(), (std::vector<MicUsageEvent>{{Kind::MicStarted, {kSlack, kZoom}}}));
  EXPECT_TRUE(captured.logs->contains("failed_to_seed_mic_apps"));
}

TEST(MicDetector, StopEndsTheWaitAndASecondSpawnChangesNothing) {
  Script script;
  Events first;
  Events second;
  MicDetector detector(script.factory(), std::chrono::hours(1));
  script.push(std::vector<InstalledApp>{});
  detector.spawn(first.callback());
  detector.spawn(second.callback());  // dropped: the first thread runs on
  script.wait_for_calls(1);
  EXPECT_TRUE(detector.running());
  detector.stop();  // hangs here for an hour if the wait does not end at once
  EXPECT_FALSE(detector.running());
  detector.stop();  // nothing left to stop
}

TEST(MicDetector, AThreadThatFailedIsJoinedAndLoggedBeforeTheNextStarts) {
  CapturedLogs captured;
  Script script;
  Events events;
  MicDetector detector(script.factory(), std::chrono::milliseconds(0));
  script.push(failure("throw"));
  detector.spawn(events.callback());
  script.wait_for_calls(1);
  while (detector.running()) std::this_thread::yield();
  script.push(std::vector<InstalledApp>{});
  script.push(std::vector<InstalledApp>{kZoom});
  detector.spawn(events.callback());
  EXPECT_TRUE(captured.logs->contains("mic_detector_thread_panicked"));
  script.wait_for_calls(4);
  script.close();
  detector.stop();
  EXPECT_EQ(events.get(), (std::vector<MicUsageEvent>{{Kind::MicStarted, {kZoom}}}));
}

TEST(MicDetector, ACallbackMayStopTheDetector) {
  Script script;
  MicDetector detector(script.factory(), std::chrono::milliseconds(0));
  std::atomic<bool> called{false};
  script.push(std::vector<InstalledApp>{});
  script.push(std::vector<InstalledApp>{kZoom});
  detector.spawn([&](MicUsageEvent) {
    detector.stop();
    called = true;
  });
  script.wait_for_calls(2);
  while (!called) std::this_thread::yield();
  script.close();
  EXPECT_FALSE(detector.running());
}

// A copy of pacat named "zoom" recording the microphone is the application "zoom"; a recorder of a
// sink's monitor is no microphone user, and neither is a recording of our own process.
TEST(MicQueryPulse, ARecorderIsListedByItsExecutable) {
  test_support::PulseServer server;
  server.add_pipe_source("mic", "Microphone");
  test_support::TempDir dir;
  const auto zoom = dir.path() / "zoom";
  const auto monitor = dir.path() / "screen-recorder";
  std::filesystem::copy_file("/usr/bin/pacat", zoom);
  std::filesystem::copy_file("/usr/bin/pacat", monitor);
  auto recorder = test_support::spawn_process({zoom.string(), "--record", "-d", "mic", "--raw", "/dev/null"});
  auto monitor_recorder =
      test_support::spawn_process({monitor.string(), "--record", "-d", "speakers.monitor", "--raw", "/dev/null"});
  auto own = pulse::Connection::open("detect-test");
  ASSERT_TRUE(own) << own.error();
  pulse::StreamOptions options;
  options.spec = {PA_SAMPLE_S16LE, 16000, 1};
  options.direction = pulse::StreamDirection::Record;
  options.device = "mic";
  pa_stream* own_stream = pulse::connect_stream(**own, options);
  ASSERT_TRUE(own_stream);
  MicQueryResult apps;
  PulseMicQuery query;
  for (int pass = 0; pass < 2000; ++pass) {
    apps = query();
    ASSERT_TRUE(apps) << apps.error().to_string();
    auto listed = (*own)->source_outputs();
    if (!apps->empty() && listed && listed->size() >= 3) break;
    std::this_thread::yield();
  }
  EXPECT_EQ(*apps, (std::vector<InstalledApp>{{"zoom", "zoom"}}));
  EXPECT_EQ(query_mic_session_processes(), apps);
  auto outputs = (*own)->source_outputs();
  ASSERT_TRUE(outputs);
  EXPECT_EQ(outputs->size(), 3u);  // the three recordings are there; only one is a microphone user
  pulse::close_stream(own_stream);
}

TEST(MicQueryPulse, WithoutAServerTheQueryFailsWithItsText) {
  test_support::TempDir dir;
  test_support::ScopedEnv env;
  env.set("PULSE_SERVER", "unix:" + (dir.path() / "none").string());
  const auto result = query_mic_session_processes();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().to_string().starts_with("failed to get audio processes: ")) << result.error().to_string();
}

}  // namespace
}  // namespace detect
