#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "async/runtime.hpp"
#include "audio-utils/wav.hpp"
#include "tessarin-client/adapter/meta/batch.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "tessarin-client/text_words.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/memory.hpp"
#include "test-support/temp_dir.hpp"
#include "form_parts.hpp"

namespace {

namespace ti = tessarin_interface;
namespace tc = tessarin_client;
namespace meta = tessarin_client::meta;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;

std::filesystem::path write_wav(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate,
                                double seconds) {
  audio_utils::WavSpec spec{.channels = channels, .sample_rate = rate, .bits_per_sample = 16,
                            .format = audio_utils::SampleFormat::Int};
  auto writer = audio_utils::WavWriter::create(path, spec);
  const auto frames = static_cast<std::size_t>(seconds * rate);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int32_t>(16000 * std::sin(2 * std::numbers::pi * 300.0 * double(i) / rate));
    for (std::uint16_t c = 0; c < channels; ++c) (void)writer->write_int(v);
  }
  (void)writer->finalize();
  return path;
}

struct WavShape {
  std::uint16_t format, channels, bits;
  std::uint32_t rate, data_bytes;
  bool operator==(const WavShape&) const = default;
};
WavShape shape_of(std::string_view wav) {
  auto u16 = [&](std::size_t at) { return std::uint16_t(std::uint8_t(wav[at]) | (std::uint8_t(wav[at + 1]) << 8)); };
  auto u32 = [&](std::size_t at) { return std::uint32_t(u16(at)) | (std::uint32_t(u16(at + 2)) << 16); };
  return {u16(20), u16(22), u16(34), u32(24), u32(40)};
}

TEST(MetaBatch, WordTextLosesOnlyItsEdgePunctuation) {
  const std::pair<const char*, const char*> cases[] = {
      {"Hello,", "Hello"}, {"\"(quote)!\"", "quote"}, {"...", "..."}, {"-", "-"}, {"don't", "don't"},
      {"«mot»", "«mot»"},  {" a ", " a "},            {"~x{", "x"},    {"", ""},
  };
  for (const auto& [token, word] : cases) EXPECT_EQ(tc::word_text_without_edge_punctuation(token), word) << token;
}

TEST(MetaBatch, ConfigAndTurns) {
  ti::ListenParams params;
  params.sample_rate = 24000;
  params.languages = {*ti::parse_language("xh")};
  EXPECT_EQ(meta::meta_batch_config(params),
            R"({"audioEncoding":"WAV","model":"muse-voice-transcribe-1.0","mode":"DIARIZATION"})");
  params.languages = {*ti::parse_language("es"), *ti::parse_language("es-MX")};
  params.keywords = {"Brevanto"};
  EXPECT_EQ(meta::meta_batch_config(params), R"({"audioEncoding":"WAV","model":"muse-voice-transcribe-1.0",)"
                                             R"("mode":"DIARIZATION","languageBias":["Spanish"],"keywords":["Brevanto"]})");

  auto response = meta::meta_batch_to_response(*json::from_text<meta::MetaBatchResponse>(R"({"transcript":" all of it ",
      "sessionId":"s1","turns":[
        {"startMs":0,"endMs":1000,"transcript":"Hello, world!","speaker":"B"},
        {"startMs":1000,"endMs":2000,"transcript":"...","speaker":"A"},
        {"startMs":3000,"endMs":2000,"transcript":"back","speaker":"B"},
        {"startMs":4000,"endMs":5000,"transcript":"nobody","speaker":""},
        {"startMs":5000,"endMs":6000,"transcript":"none","speaker":null}]})"));
  EXPECT_EQ(response.metadata, (nlohmann::json{{"session_id", "s1"},
                                               {"speaker_labels", {"B", "A"}},
                                               {"timing_source", "provider_segment_interpolated"}}));
  const auto& alternative = response.results.channels.at(0).alternatives.at(0);
  EXPECT_EQ(alternative.transcript, "all of it");
  using W = ti::BatchWord;
  EXPECT_EQ(alternative.words, (std::vector<W>{{"Hello", 0, 0.5, 1, 2, 0, "Hello,"},
                                               {"world", 0.5, 1, 1, 2, 0, "world!"},
                                               {"...", 1, 2, 1, 2, 1, "..."},
                                               {"back", 3, 3, 1, 2, 0, "back"},
                                               {"nobody", 4, 5, 1, 0, std::nullopt, "nobody"},
                                               {"none", 5, 6, 1, 0, std::nullopt, "none"}}));
  auto bare = meta::meta_batch_to_response(*json::from_text<meta::MetaBatchResponse>(R"({"transcript":"t"})"));
  EXPECT_EQ(bare.metadata["session_id"], nullptr);
  EXPECT_TRUE(bare.results.channels.at(0).alternatives.at(0).words.empty());
  for (const char* bad : {R"({"turns":[{"startMs":0,"endMs":1}]})", R"({"turns":[{"startMs":-1,"endMs":1,"transcript":""}]})",
                          R"({"turns":[{"startMs":0.5,"endMs":1,"transcript":""}]})",
                          R"({"turns":[{"startMs":0,"endMs":1,"transcript":"","speaker":3}]})"}) {
    EXPECT_FALSE(json::from_text<meta::MetaBatchResponse>(bad)) << bad;
  }
}

TEST(MetaBatch, TheWavKeeps24kHzAndTakesEverythingElseTo16kHzMono) {
  test_support::TempDir dir;
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint32_t expected_rate;
  };
  for (const auto& c : {Case{1, 24000, 24000}, Case{2, 44100, 16000}, Case{1, 16000, 16000}, Case{2, 48000, 16000}}) {
    const auto file = write_wav(dir.path() / ("in-" + std::to_string(c.rate) + ".wav"), c.channels, c.rate, 1.0);
    auto wav = meta::meta_batch_wav_audio(file);
    ASSERT_TRUE(wav) << wav.error().to_string();
    EXPECT_EQ(shape_of(*wav), (WavShape{1, 1, 16, c.expected_rate, c.expected_rate * 2})) << c.rate;
    EXPECT_EQ(wav->size(), 44u + c.expected_rate * 2);
  }
  EXPECT_EQ(meta::meta_batch_wav_audio(dir.path() / "missing.wav").error().kind, tc::SttClientError::Kind::AudioProcessing);
  const auto text = dir.write_file("notes.wav", "not audio at all");
  EXPECT_EQ(meta::meta_batch_wav_audio(text).error().kind, tc::SttClientError::Kind::AudioProcessing);
}

// Only the WAV is held: five minutes of 48 kHz stereo (115 MB as floats) stay far below that.
TEST(MetaBatch, ALongRecordingConvertsInBoundedMemory) {
  if (!test_support::kResidentSizeIsTheCodes) GTEST_SKIP() << "resident size means little under the sanitizer";
  test_support::TempDir dir;
  const auto file = write_wav(dir.path() / "long.wav", 2, 48000, 300.0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // restarts the peak resident size
  const auto before = test_support::peak_resident_mib();
  auto wav = meta::meta_batch_wav_audio(file);
  ASSERT_TRUE(wav);
  EXPECT_EQ(shape_of(*wav).data_bytes, 300u * 16000 * 2);
  const auto grown = test_support::peak_resident_mib() - before;
  EXPECT_LT(grown, 40u) << "peak grew by " << grown << " MiB";  // the WAV itself is 9.2 MiB
}

TEST(MetaBatch, PostsTheConfigThenTheWav) {
  test_support::TempDir dir;
  const auto file = write_wav(dir.path() / "in.wav", 1, 16000, 0.01);
  LoopbackHttpServer server({}, [](const RecordedRequest& request) {
    if (request.target.starts_with("/limited")) return FakeReply{.status = 429, .body = "slow"};
    return FakeReply{.body = R"({"transcript":"ok","turns":[]})"};
  });
  async::Runtime runtime{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
  auto result = runtime.block_on(meta::meta_batch_transcribe(server.url("/v1"), "k", {}, file));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->results.channels.at(0).alternatives.at(0).transcript, "ok");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/v1/asr/transcribe");
  EXPECT_EQ(request.header("authorization"), "Bearer k");
  EXPECT_EQ(request.header("accept"), "application/json");
  const auto parts = form_parts(request);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], R"(request={"audioEncoding":"WAV","model":"muse-voice-transcribe-1.0","mode":"DIARIZATION"})");
  EXPECT_TRUE(parts[1].starts_with("audio=audio.wav|RIFF")) << parts[1].substr(0, 30);
  EXPECT_NE(request.body.find("name=\"request\"\r\nContent-Type: application/json\r\n\r\n"), std::string::npos);
  EXPECT_NE(request.body.find("Content-Type: audio/wav"), std::string::npos);

  auto again = runtime.block_on(meta::meta_batch_transcribe(server.url("/v1/asr/transcribe"), "", {}, file));
  ASSERT_TRUE(again);
  EXPECT_EQ(server.requests().at(1).target, "/v1/asr/transcribe");
  auto limited = runtime.block_on(meta::meta_batch_transcribe(server.url("/limited"), "", {}, file));
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().status, 429);
}

}  // namespace
