#include "audio-utils/playback.hpp"

#include <base/log.hpp>

#include <gtest/gtest.h>

#include <map>

namespace audio_utils {
namespace {

struct FakeStream : OutputStream {
  std::string device;
  Mixer mix{2};
  explicit FakeStream(std::string d) : device(std::move(d)) {}
  std::uint32_t sample_rate() const override { return 48000; }
  std::size_t channels() const override { return 2; }
  Mixer& mixer() override { return mix; }
};

struct FakeHost : OutputHost {
  std::expected<OutputDeviceInfo, std::string> default_device = std::unexpected("no default output device available");
  std::expected<std::vector<OutputDeviceInfo>, std::string> devices = std::vector<OutputDeviceInfo>{};
  std::map<std::string, bool> opens;  // device id or display name -> whether it opens
  int list_calls = 0;

  std::expected<OutputDeviceInfo, std::string> default_output_device() override { return default_device; }
  std::expected<std::vector<OutputDeviceInfo>, std::string> output_devices() override {
    ++list_calls;
    return devices;
  }
  std::expected<std::unique_ptr<OutputStream>, std::string> open(const OutputDeviceInfo& device) override {
    const auto key = device.id.value_or(device.display_name);
    if (!opens[key]) return std::unexpected("cannot open " + key);
    return std::make_unique<FakeStream>(key);
  }
};

struct CapturedLog : base::log::Subscriber {
  std::vector<base::log::Event> events;
  bool enabled(base::log::Level, std::string_view) const override { return true; }
  void on_event(const base::log::Event& event) override { events.push_back(event); }
};

struct LogCapture {
  std::shared_ptr<CapturedLog> log = std::make_shared<CapturedLog>();
  std::shared_ptr<base::log::Subscriber> previous = base::log::set_subscriber(log);
  ~LogCapture() { base::log::set_subscriber(previous); }
};

OutputDeviceInfo device(std::optional<std::string> id, std::string name, std::optional<std::string> driver) {
  return {std::move(id), true, std::move(name), std::move(driver)};
}

std::string opened(const std::expected<std::unique_ptr<OutputStream>, std::string>& stream) {
  return stream ? static_cast<FakeStream&>(**stream).device : "error: " + stream.error();
}

TEST(IsNullDeviceName, PseudoNames) {
  for (auto name : {"null", " null:Discard all samples", "dummy,0", "  dummy,3 ", "null\n"})
    EXPECT_TRUE(is_null_device_name(name)) << name;
  for (auto name : {"nullsink", "dummy , 3", "Null Output device", "my null", "Dummy", "", "speakers:null"})
    EXPECT_FALSE(is_null_device_name(name)) << name;
}

TEST(OpenOutputStream, DefaultDeviceFirstThenTheFirstRealDevice) {
  LogCapture capture;
  FakeHost host;
  host.default_device = device("sink-a", "", std::nullopt);
  host.opens["sink-a"] = true;
  EXPECT_EQ(opened(open_output_stream(host)), "sink-a");
  EXPECT_EQ(host.list_calls, 0);  // the list is not read
  EXPECT_TRUE(capture.log->events.empty());

  host.default_device = std::unexpected("no default output device available");
  host.devices = std::vector<OutputDeviceInfo>{
      device("null", "Null Output", "module-null-sink.c"),
      device("sink-b", "null: discard", "alsa"),
      device("sink-c", "Speakers", std::nullopt),        // no driver name
      device("sink-d", "Speakers", "dummy,0"),
      {"sink-e", false, "Headphones", "alsa"},            // description unreadable
      device("sink-f", "Broken", "alsa"),                 // does not open
      device(std::nullopt, "USB Audio", "alsa"),          // id unreadable: still tried
      device("sink-h", "HDMI", "alsa")};
  host.opens = {{"null", true}, {"sink-b", true}, {"sink-c", true}, {"sink-d", true}, {"sink-e", true},
                {"USB Audio", true}, {"sink-h", true}};
  EXPECT_EQ(opened(open_output_stream(host)), "USB Audio");

  host.opens["USB Audio"] = false;
  host.opens["sink-h"] = false;
  EXPECT_EQ(opened(open_output_stream(host)), "error: no default output device available");
  EXPECT_TRUE(capture.log->events.empty());
}

TEST(OpenOutputStream, AnUnreadableListIsLoggedOnceAndTheFirstErrorReturned) {
  LogCapture capture;
  FakeHost host;
  host.default_device = device("sink-a", "", std::nullopt);
  host.devices = std::unexpected("Connection refused");
  EXPECT_EQ(opened(open_output_stream(host)), "error: cannot open sink-a");
  ASSERT_EQ(capture.log->events.size(), 1u);
  EXPECT_EQ(capture.log->events[0].name, "error getting list of output devices");
  EXPECT_EQ(capture.log->events[0].target, "audio_utils::playback");
  EXPECT_EQ(capture.log->events[0].level, base::log::Level::warn);
}

TEST(Mixer, SumsPlayersWithTheirVolumesLoopsAndStops) {
  Mixer mixer(1);
  auto once = mixer.add_player();
  auto loop = mixer.add_player();
  once->append(std::make_shared<std::vector<float>>(std::vector<float>{0.5f, 0.5f, 0.5f}), false);
  loop->append(std::make_shared<std::vector<float>>(std::vector<float>{0.1f, 0.2f}), true);
  loop->set_volume(0.5f);
  std::vector<float> out(5);
  mixer.mix(out);
  EXPECT_FLOAT_EQ(out[0], 0.55f);
  EXPECT_FLOAT_EQ(out[1], 0.6f);
  EXPECT_FLOAT_EQ(out[2], 0.55f);
  EXPECT_FLOAT_EQ(out[3], 0.1f);
  EXPECT_FLOAT_EQ(out[4], 0.05f);
  EXPECT_EQ(once->queued(), 0u);
  EXPECT_EQ(loop->queued(), 1u);
  loop->stop();
  mixer.mix(out);
  EXPECT_EQ(out, std::vector<float>(5, 0.0f));

  auto loud = mixer.add_player();
  loud->append(std::make_shared<std::vector<float>>(std::vector<float>{0.9f}), false);
  loud->set_volume(3.0f);
  mixer.mix(std::span(out).first(1));
  EXPECT_EQ(out[0], 1.0f);  // clamped
}

}  // namespace
}  // namespace audio_utils
