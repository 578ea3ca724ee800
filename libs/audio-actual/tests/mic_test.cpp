#include "audio-actual/mic.hpp"

#include <future>
#include <thread>

#include <async/testing.hpp>
#include <gtest/gtest.h>

#include "fake_input.hpp"
#include "log_capture.hpp"
#include "paused_wait.hpp"

namespace audio_actual {
namespace {

using testing::FakeHost;
using Kind = CaptureError::Kind;

DeviceLayerError layer_error(DeviceLayerError::Kind kind, std::string text = "broken") { return {kind, std::move(text)}; }

TEST(MicChoice, CandidatesInOrderAndTheirFallbacks) {
  struct Case {
    const char* what;
    std::optional<std::string> requested;
    std::vector<std::string> devices;
    std::optional<std::string> default_name;
    std::vector<std::string> config_fails;
    std::variant<std::string, Kind> expected;
    std::vector<std::string> unresolved;
  };
  const Case cases[] = {
      {"default first", {}, {"Mic A", "Mic B"}, "Mic A", {}, std::string("Mic A"), {}},
      {"requested wins", "Mic B", {"Mic A", "Mic B"}, "Mic A", {}, std::string("Mic B"), {}},
      {"requested config fails: default next", "Mic B", {"Mic A", "Mic B"}, "Mic A", {"Mic B"}, std::string("Mic A"), {}},
      {"requested gone: warned, default next", "Gone", {"Mic A"}, "Mic A", {}, std::string("Mic A"), {"Gone"}},
      {"empty request is no request", "", {"Mic A", "Mic B"}, "Mic B", {}, std::string("Mic B"), {}},
      {"no default: first listed", {}, {"Mic A", "Mic B"}, {}, {}, std::string("Mic A"), {}},
      {"monitors never chosen", {}, {"Monitor of Speakers", "Mic B"}, "Monitor of Speakers", {}, std::string("Mic B"), {}},
      {"requested monitor skipped", "speakers.monitor", {"speakers.monitor", "Mic B"}, {}, {}, std::string("Mic B"), {}},
      {"nothing at all", {}, {}, {}, {}, Kind::NoInputDevice, {}},
      {"only a broken default", {}, {}, "Mic A", {"Mic A"}, Kind::MicOpenFailed, {}},
      {"devices but every config fails", {}, {"Mic A"}, {}, {"Mic A"}, Kind::MicOpenFailed, {}},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs;
    auto host = std::make_shared<FakeHost>();
    for (const auto& name : c.devices) {
      auto d = host->add(name);
      for (const auto& f : c.config_fails) {
        if (f == name) d->config = std::unexpected(layer_error(DeviceLayerError::Kind::DeviceNotAvailable));
      }
    }
    if (c.default_name) {
      host->default_device = std::make_shared<testing::FakeDeviceScript>();
      host->default_device->name = *c.default_name;
      host->default_device->id = "id:" + *c.default_name;
      for (const auto& f : c.config_fails) {
        if (f == *c.default_name) host->default_device->config = std::unexpected(layer_error(DeviceLayerError::Kind::BackendSpecific));
      }
    }
    auto chosen = mic_capture_init(host, c.requested);
    if (const auto* name = std::get_if<std::string>(&c.expected)) {
      ASSERT_TRUE(chosen) << c.what << ": " << chosen.error().to_string();
      EXPECT_EQ(mic_device_name(*chosen), *name) << c.what;
    } else {
      ASSERT_FALSE(chosen) << c.what;
      EXPECT_EQ(chosen.error().kind(), std::get<Kind>(c.expected)) << c.what;
    }
    const auto warned = logs.named("mic_candidate_device_unresolved");
    ASSERT_EQ(warned.size(), c.unresolved.size()) << c.what;
    for (std::size_t i = 0; i < warned.size(); ++i) EXPECT_EQ(testing::field(warned[i], "device_name"), c.unresolved[i]);
  }
}

// The sound server is not running: the listing says so, and so does the capture, whatever was asked
// for; any other listing failure stays a failed open.
TEST(MicChoice, NoSoundServerIsToldApart) {
  for (const auto& [kind, expected] : {std::pair{DeviceLayerError::Kind::ServerNotRunning, Kind::NoSoundServer},
                                       std::pair{DeviceLayerError::Kind::BackendSpecific, Kind::NoInputDevice}}) {
    for (const std::optional<std::string>& requested : {std::optional<std::string>{}, std::optional<std::string>{"Desk Mic"}}) {
      auto host = std::make_shared<FakeHost>();
      host->enumeration_error = layer_error(kind, "Audio server connection failed: sound_server_not_running");
      auto chosen = mic_capture_init(host, requested);
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error().kind(), expected) << requested.value_or("no request");
    }
  }
  EXPECT_EQ(CaptureError(Kind::NoSoundServer).to_string(), "sound_server_not_running");
  EXPECT_EQ(speaker_init_failed("sound_server_not_running"), CaptureError(Kind::NoSoundServer));
  EXPECT_EQ(speaker_init_failed("No such entity").to_string(), "system audio capture initialization failed: No such entity");
}

TEST(MicChoice, ConfigFailureIsLoggedWithItsType) {
  testing::LogCapture logs;
  auto host = std::make_shared<FakeHost>();
  host->add("Mic A")->config = std::unexpected(layer_error(DeviceLayerError::Kind::StreamTypeNotSupported, "not input"));
  EXPECT_EQ(mic_capture_init(host, {}).error().to_string(), "mic_open_failed");
  const auto failed = logs.named("mic_default_input_config_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "audio_actual::mic");
  EXPECT_EQ(testing::field(failed[0], "error.type"), "stream_type_not_supported");
  EXPECT_EQ(testing::field(failed[0], "device_name"), "Mic A");
}

TEST(MicNames, IgnoreRule) {
  const std::tuple<std::optional<std::string>, std::string, bool> cases[] = {
      {"NULL", "Anything", true},          {"null", "x", true},
      {"nullx", "x", false},               {{}, "speakers.Monitor", true},
      {{}, "MONITOR OF Speakers", true},   {{}, "Discard all samples (sink)", true},
      {{}, "A discard all samples", false}, {{}, "Studio Mic", false},
  };
  for (const auto& [id, name, ignored] : cases) EXPECT_EQ(is_ignored_input(id, name), ignored) << name;
}

TEST(MicNames, ListingAndTheDefaultName) {
  FakeHost host;
  EXPECT_EQ(default_input_device_name(host), "Unknown Microphone");
  host.add("Mic A");
  host.add("Monitor of Speakers");
  host.add("Mic A");
  host.add("")->name_readable = false;
  EXPECT_EQ(list_input_device_names(host), (std::vector<std::string>{"Mic A", "Mic A", "Unknown Microphone"}));
  host.default_device = host.devices[1];
  EXPECT_EQ(default_input_device_name(host), "Unknown Microphone");
  host.default_device = host.devices[0];
  EXPECT_EQ(default_input_device_name(host), "Mic A");

  testing::LogCapture logs;
  host.enumeration_error = layer_error(DeviceLayerError::Kind::BackendSpecific, "server gone");
  EXPECT_TRUE(list_input_device_names(host).empty());
  ASSERT_EQ(logs.named("mic_list_devices_failed").size(), 1u);
  EXPECT_EQ(testing::field(logs.named("mic_list_devices_failed")[0], "error"), "server gone");
}

struct Started {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<testing::FakeDeviceScript> script;
  explicit Started(InputConfig config) {
    script = host->add("Mic A");
    script->config = config;
  }
  std::expected<MicStream, CaptureError> start() {
    auto input = mic_capture_init(host, {});
    EXPECT_TRUE(input);
    return mic_capture_start(*input);
  }
};

std::vector<float> drain(AsyncRing& ring) {
  std::vector<float> out;
  async::testing::run_paused([&]() -> async::Task<void> {
    while (auto run = co_await ring.next_chunk()) out.insert(out.end(), run->begin(), run->end());
  }());
  return out;
}

TEST(MicCapture, DeliversMonoSamplesAndEndsAfterAStreamErrorOnceDrained) {
  testing::LogCapture logs;
  Started s(InputConfig{2, 48000, {}, InputSampleFormat::I16});
  auto stream = s.start();
  ASSERT_TRUE(stream) << stream.error().to_string();
  EXPECT_EQ(stream->sample_rate(), 48000u);
  EXPECT_TRUE(s.script->control->playing);
  std::vector<std::int16_t> frames(2000, 16384);  // 1,000 stereo frames
  s.script->control->data(std::span<const std::int16_t>(frames));
  s.script->control->error(layer_error(DeviceLayerError::Kind::DeviceNotAvailable, "unplugged"));
  const auto samples = drain(stream->ring());
  ASSERT_EQ(samples.size(), 1000u);
  EXPECT_FLOAT_EQ(samples[0], 0.5f);
  EXPECT_EQ(logs.named("mic_stream_error").size(), 1u);
}

TEST(MicCapture, StartFailuresReportTheirText) {
  struct Case {
    const char* what;
    InputSampleFormat format;
    std::optional<DeviceLayerError> build_error, play_error;
    std::string message, event, error_type;
  };
  const Case cases[] = {
      {"unsigned format", InputSampleFormat::U16, {}, {}, "unsupported microphone sample format: U16", "unsupported", ""},
      {"build fails", InputSampleFormat::F32, layer_error(DeviceLayerError::Kind::DeviceNotAvailable, "gone"), {},
       "failed to build microphone stream: gone", "mic_stream_build_failed", "device_not_available"},
      {"bad argument", InputSampleFormat::I32, layer_error(DeviceLayerError::Kind::InvalidArgument, "bad"), {},
       "failed to build microphone stream: bad", "mic_stream_build_failed", "invalid_argument"},
      {"start fails", InputSampleFormat::I8, {}, layer_error(DeviceLayerError::Kind::BackendSpecific, "busy"),
       "failed to start microphone stream: busy", "mic_stream_start_failed", ""},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs;
    Started s(InputConfig{1, 16000, {}, c.format});
    s.script->build_error = c.build_error;
    s.script->play_error = c.play_error;
    auto stream = s.start();
    ASSERT_FALSE(stream) << c.what;
    EXPECT_EQ(stream.error(), CaptureError(Kind::MicInitFailed, c.message)) << c.what;
    const auto events = logs.named(c.event);
    ASSERT_EQ(events.size(), 1u) << c.what;
    if (!c.error_type.empty()) {
      EXPECT_EQ(testing::field(events[0], "error.type"), c.error_type);
    }
    if (c.play_error) {
      EXPECT_TRUE(s.script->control->released) << c.what;
    }
  }
}

TEST(MicCapture, DroppingTheStreamStopsTheThreadAndReleasesTheDeviceStream) {
  Started s(InputConfig{1, 16000, {}, InputSampleFormat::F32});
  {
    auto stream = s.start();
    ASSERT_TRUE(stream);
  }
  for (int i = 0; i < 2000 && !s.script->control->released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(s.script->control->released);
}

// The start waits 5 s on the clock for the thread's report; a late success tears down at once.
TEST(MicCapture, StartTimesOutOnThePausedClock) {
  Started s(InputConfig{1, 16000, {}, InputSampleFormat::F32});
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  s.script->before_build = [opened] { opened.wait(); };
  async::testing::PausedClock paused;
  auto input = mic_capture_init(s.host, {});
  ASSERT_TRUE(input);
  auto starting = std::async(std::launch::async, [&] { return mic_capture_start(*input); });
  const auto waited = testing::advance_until_ready(starting, std::chrono::milliseconds(100));
  EXPECT_GE(waited, std::chrono::seconds(5));
  auto result = starting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(),
            "microphone capture initialization failed: timed out while starting the microphone stream");
  gate.set_value();
  for (int i = 0; i < 2000 && !s.script->control->released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(s.script->control->released);
}

}  // namespace
}  // namespace audio_actual
