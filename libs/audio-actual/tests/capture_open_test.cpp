// Opening capture streams: the error paths on scripted devices, and a joined capture on a private
// PulseAudio server (speech on a virtual source as the microphone, speech played into the default
// output as system audio).
#include <async/clock.hpp>
#include <async/runtime.hpp>
#include <async/task.hpp>
#include <brevanto-flac/background_threads.hpp>
#include <test-support/pulse_server.hpp>
#include <test-support/temp_dir.hpp>

#include <FLAC++/decoder.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "audio-actual/provider.hpp"
#include "audio-actual/raw_manifest.hpp"
#include "fake_input.hpp"
#include "log_capture.hpp"
#include "refusing_loopback.hpp"

namespace audio_actual {
namespace {

using namespace std::chrono_literals;


TEST(CaptureOpen, FailuresOnScriptedDevices) {
  async::Runtime runtime{async::Runtime::Options{.threads = 1, .blocking_threads = 1}};
  runtime.install();
  auto host = std::make_shared<testing::FakeHost>();
  int loopback_starts = 0;
  AudioProvider provider(host, [&] {
    ++loopback_starts;
    return std::make_unique<testing::RefusingPlatform>("no server");
  });
  // No input device at all.
  EXPECT_EQ(provider.open_mic_capture("Desk Mic", 16000, 1920).error().to_string(), "mic_open_failed");
  EXPECT_EQ(provider.open_capture(CaptureConfig{.mic_device = "Desk Mic", .chunk_size = 1920, .sample_rate = 16000})
                .error()
                .to_string(),
            "mic_open_failed");
  EXPECT_EQ(loopback_starts, 0);  // system audio is not touched after a microphone failure
  // No sound server: said as such.
  host->enumeration_error = DeviceLayerError{DeviceLayerError::Kind::ServerNotRunning, "Audio server connection failed: sound_server_not_running"};
  EXPECT_EQ(provider.open_capture(CaptureConfig{.mic_device = "Desk Mic", .chunk_size = 1920, .sample_rate = 16000})
                .error()
                .to_string(),
            "sound_server_not_running");
  host->enumeration_error.reset();
  auto mic = host->add("Desk Mic");
  host->default_device = mic;

  // The system side fails: the error comes back and the started microphone is stopped again.
  const auto start = async::Clock::global().now();
  auto joined = provider.open_capture(CaptureConfig{.chunk_size = 1920, .sample_rate = 16000});
  EXPECT_GE(async::Clock::global().now() - start, 50ms);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().to_string(), "system audio capture initialization failed: no server");
  EXPECT_EQ(mic->control->builds.load(), 1);
  for (int i = 0; i < 2000 && !mic->control->released; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(mic->control->released);
  EXPECT_EQ(provider.open_speaker_capture(16000, 1920).error().to_string(),
            "system audio capture initialization failed: no server");
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A mono FLAC file's samples as floats (24-bit values over 2^23).
std::vector<float> decode_flac_floats(const std::filesystem::path& path, std::uint32_t* rate) {
  struct Decoder final : FLAC::Decoder::File {
    std::vector<float> out;
    std::uint32_t rate = 0;
    ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* f, const FLAC__int32* const b[]) override {
      for (unsigned i = 0; i < f->header.blocksize; ++i) out.push_back(static_cast<float>(b[0][i]) / 8388608.0f);
      return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    void metadata_callback(const ::FLAC__StreamMetadata* m) override {
      if (m->type == FLAC__METADATA_TYPE_STREAMINFO) rate = m->data.stream_info.sample_rate;
    }
    void error_callback(::FLAC__StreamDecoderErrorStatus) override {}
  } decoder;
  EXPECT_EQ(decoder.init(path.string()), FLAC__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(decoder.process_until_end_of_stream());
  *rate = decoder.rate;
  return decoder.out;
}

struct Speech {
  std::vector<float> samples;
  std::uint32_t rate = 0;
};

Speech speech_of(const test_support::PulseServer& server, const std::string& text) {
  Speech s;
  for (auto v : test_support::read_wav_s16(server.speech_wav(text), &s.rate)) s.samples.push_back(v / 32768.0f);
  return s;
}

TEST(PulseCapture, AJoinedCaptureCarriesBothSpeakers) {
  test_support::PulseServer server;
  const std::string mic_text = "Good morning everyone, this is the microphone speaking.";
  const std::string system_text = "And this voice comes from the computer's own speakers.";
  const auto mic_speech = speech_of(server, mic_text);
  const auto system_speech = speech_of(server, system_text);
  server.add_pipe_source("desk_mic", "Desk_Microphone", mic_speech.rate, 1);

  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 1}};
  runtime.install();
  testing::LogCapture logs;
  AudioProvider provider;
  test_support::TempDir tap;
  auto stream = provider.open_capture(CaptureConfig{.mic_device = "Desk_Microphone",
                                                    .raw_tap = RawTapTarget{(tap.path() / "raw").string(), false},
                                                    .chunk_size = 1920,
                                                    .sample_rate = 16000,
                                                    .echo_cancellation = true});
  ASSERT_TRUE(stream) << stream.error().to_string();

  std::vector<std::int16_t> pcm;
  for (float v : mic_speech.samples) pcm.push_back(static_cast<std::int16_t>(v * 32767.0f));
  test_support::PipeWriter writer(server.pipe_path("desk_mic"), pcm, mic_speech.rate);
  auto player = server.play(server.speech_wav(system_text), "speakers");

  std::vector<float> mic, system;
  std::size_t frames = 0;
  const auto seconds = std::chrono::milliseconds(
      std::max(mic_speech.samples.size() * 1000 / mic_speech.rate, system_speech.samples.size() * 1000 / system_speech.rate) +
      1500);
  runtime.block_on([&]() -> async::Task<void> {
    const auto deadline = async::Clock::global().now() + seconds;
    while (async::Clock::global().now() < deadline) {
      auto item = co_await async::timeout(500ms, stream->next());
      if (!item) continue;
      if (!*item) break;
      auto* frame = std::get_if<CaptureFrame>(&**item);
      if (!frame) {
        ADD_FAILURE() << std::get<CaptureError>(**item).to_string();
        break;
      }
      ++frames;
      EXPECT_EQ(frame->mic->size(), 1920u);
      EXPECT_EQ(frame->speaker->size(), 1920u);
      EXPECT_EQ(frame->mic_aec, nullptr);  // the stock build carries no echo-cancellation stage models
      mic.insert(mic.end(), frame->mic->begin(), frame->mic->end());
      system.insert(system.end(), frame->speaker->begin(), frame->speaker->end());
    }
  }());
  EXPECT_EQ(player.wait(), 0);
  stream = std::unexpected(CaptureError(CaptureError::Kind::MicStreamEnded));  // stops the capture
  EXPECT_GT(frames, 10u);
  EXPECT_EQ(logs.named("aec_init_failed").size(), 1u);
  const double mic_similarity = test_support::envelope_correlation(mic_speech.samples, mic_speech.rate, mic, 16000);
  const double system_similarity =
      test_support::envelope_correlation(system_speech.samples, system_speech.rate, system, 16000);
  RecordProperty("mic_similarity", std::to_string(mic_similarity));
  RecordProperty("system_similarity", std::to_string(system_similarity));
  EXPECT_GT(mic_similarity, 0.85);
  EXPECT_GT(system_similarity, 0.85);

  // The raw tap: one capture in the manifest, and each track as verified FLAC at the device's rate
  // that decodes back to what was spoken.
  ASSERT_TRUE(brevanto_flac::wait_for_background_work(10s));
  const auto raw = tap.path() / "raw";
  auto manifest = json::from_text<RecordingManifest>(read_text(raw / "recording.json"));
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->captures.size(), 1u);
  EXPECT_EQ(manifest->captures[0].mic_device, "Desk_Microphone");
  EXPECT_EQ(manifest->captures[0].mic_sample_rate, mic_speech.rate);
  for (const auto& [stem, speech] : {std::pair{std::string("raw_mic."), &mic_speech}, std::pair{std::string("raw_system."), &system_speech}}) {
    std::vector<float> decoded;
    std::uint32_t rate = 0;
    for (const auto& e : std::filesystem::directory_iterator(raw)) {
      const auto name = e.path().filename().string();
      EXPECT_FALSE(name.ends_with(".wav")) << name;  // converted, then removed
      if (name.starts_with(stem) && name.ends_with(".flac")) {
        auto part = decode_flac_floats(e.path(), &rate);
        decoded.insert(decoded.end(), part.begin(), part.end());
      }
    }
    ASSERT_FALSE(decoded.empty()) << stem;
    const double similarity = test_support::envelope_correlation(speech->samples, speech->rate, decoded, rate);
    RecordProperty(stem + "flac_similarity", std::to_string(similarity));
    EXPECT_GT(similarity, 0.85) << stem;
  }
}

}  // namespace
}  // namespace audio_actual
