#include <sfx-plugin/plugin.hpp>

#include <plugin_test_app.hpp>

#include <cmath>
#include <thread>

namespace {

using nlohmann::json;
using namespace plugin_testing;
using sfx_plugin::AppSounds;

// Outputs that live in memory: the test mixes what the players queue.
struct Outputs {
  struct Opened {
    std::shared_ptr<audio_utils::Mixer> mixer;
    std::shared_ptr<std::atomic<bool>> open;
  };
  std::mutex mutex;
  std::vector<Opened> opened;

  struct Stream : audio_utils::OutputStream {
    std::shared_ptr<audio_utils::Mixer> mix = std::make_shared<audio_utils::Mixer>(2);
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(true);
    ~Stream() override { *open = false; }
    std::uint32_t sample_rate() const override { return 48000; }
    std::size_t channels() const override { return 2; }
    audio_utils::Mixer& mixer() override { return *mix; }
  };

  sfx_plugin::OutputOpener opener() {
    return [this]() -> std::expected<std::unique_ptr<audio_utils::OutputStream>, std::string> {
      auto stream = std::make_unique<Stream>();
      std::lock_guard lock(mutex);
      opened.push_back({stream->mix, stream->open});
      return stream;
    };
  }
  Opened at(std::size_t i) {
    std::lock_guard lock(mutex);
    return opened.at(i);
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return opened.size();
  }
};

// Waits for another thread's effect; the bound only keeps a broken build from hanging.
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

double rms_of_loop(audio_utils::Mixer& mixer) {
  std::vector<float> out(48000 * 12 * 2);  // one whole pass of the looping track
  mixer.mix(out);
  double sum = 0;
  for (float s : out) sum += double(s) * s;
  return std::sqrt(sum / static_cast<double>(out.size()));
}

TEST(SfxPlugin, BadArgumentsAreRejectedAndGoodOnesResolveNull) {
  Outputs outputs;
  sfx_plugin::set_output_opener([]() -> std::expected<std::unique_ptr<audio_utils::OutputStream>, std::string> {
    return std::unexpected("no output device");  // nothing plays; commands still resolve
  });
  TempHome home;
  auto plugin = sfx_plugin::init_sfx_plugin();
  PluginTestApp app({plugin});

  auto bad_case = app.call(plugin, "play", {{"sfx", "bgm"}});
  EXPECT_EQ(bad_case["type"], "reject");
  EXPECT_TRUE(bad_case["error"].get<std::string>().starts_with("invalid args `sfx` for command `play`: "))
      << bad_case.dump();
  auto string_volume = app.call(plugin, "set_volume", {{"sfx", "BGM"}, {"volume", "0.5"}});
  EXPECT_TRUE(string_volume["error"].get<std::string>().starts_with("invalid args `volume` for command `set_volume`: "))
      << string_volume.dump();
  EXPECT_EQ(app.call(plugin, "stop")["type"], "reject");

  EXPECT_EQ(app.call(plugin, "set_volume", {{"sfx", "BGM"}, {"volume", 1}}), resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "play", {{"sfx", "StartRecording"}}), resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "stop", {{"sfx", "StartRecording"}}), resolved(nullptr));
  EXPECT_EQ(app.call(plugin, "stop", {{"sfx", "BGM"}}), resolved(nullptr));
}

TEST(SfxPlugin, MusicLoopsAtItsVolumeUntilStopped) {
  Outputs outputs;
  sfx_plugin::set_output_opener(outputs.opener());
  sfx_plugin::play(AppSounds::BGM);
  ASSERT_TRUE(eventually([&] { return outputs.count() == 1 && rms_of_loop(*outputs.at(0).mixer) > 0; }));
  auto music = outputs.at(0);
  const double quiet = rms_of_loop(*music.mixer);
  sfx_plugin::set_volume(AppSounds::BGM, 0.5f);
  ASSERT_TRUE(eventually([&] { return rms_of_loop(*music.mixer) > quiet * 2; }));
  EXPECT_NEAR(rms_of_loop(*music.mixer) / quiet, 0.5 / 0.2, 0.01);

  // A start sound plays alongside; the music goes on.
  sfx_plugin::play(AppSounds::StopRecording);
  ASSERT_TRUE(eventually([&] { return outputs.count() == 2; }));
  EXPECT_TRUE(*music.open);
  sfx_plugin::stop(AppSounds::StopRecording);

  sfx_plugin::stop(AppSounds::BGM);
  ASSERT_TRUE(eventually([&] { return !*music.open; }));
  EXPECT_EQ(rms_of_loop(*music.mixer), 0.0);
  sfx_plugin::stop(AppSounds::BGM);  // a second stop does nothing

  // A new play starts at the default volume again.
  sfx_plugin::play(AppSounds::BGM);
  ASSERT_TRUE(eventually([&] { return outputs.count() == 3 && rms_of_loop(*outputs.at(2).mixer) > 0; }));
  EXPECT_NEAR(rms_of_loop(*outputs.at(2).mixer) / quiet, 1.0, 0.01);
  sfx_plugin::stop(AppSounds::BGM);
  ASSERT_TRUE(eventually([&] { return !*outputs.at(2).open; }));
}

TEST(SfxPlugin, ReplayCutsTheFirstAndShortSoundsEndByThemselves) {
  Outputs outputs;
  sfx_plugin::set_output_opener(outputs.opener());
  sfx_plugin::play(AppSounds::StartRecording);
  ASSERT_TRUE(eventually([&] { return outputs.count() == 1; }));
  sfx_plugin::play(AppSounds::StartRecording);
  ASSERT_TRUE(eventually([&] { return outputs.count() == 2; }));
  EXPECT_TRUE(eventually([&] { return !*outputs.at(0).open; }));
  // Played to its end (0.58 s at 48 kHz), the second one finishes and closes its output.
  std::vector<float> out(48000 * 2);
  ASSERT_TRUE(eventually([&] {
    outputs.at(1).mixer->mix(out);
    return std::any_of(out.begin(), out.end(), [](float s) { return s != 0.0f; });
  }));
  EXPECT_TRUE(eventually([&] { return !*outputs.at(1).open; }));
}

}  // namespace
