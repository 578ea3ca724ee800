#include <gtest/gtest.h>

#include <json/json.hpp>
#include <transcribe-sorvel/engine.hpp>
#include <transcribe-sorvel/fake_engine.hpp>

#include <cmath>
#include <limits>

namespace {

namespace tsv = transcribe_sorvel;
using tsv::SorvelModel;
using tsv::SpeechTurn;
using Kind = tsv::SorvelError::Kind;

TEST(SorvelModelIds, IdsAndFullAliasesParseExactly) {
  const std::pair<std::string, SorvelModel> accepted[] = {
      {"sorvel-parakeet-streaming", SorvelModel::parakeet_streaming},
      {"sorvel-parakeet-batch", SorvelModel::parakeet_batch},
      {"sorvel-omnilingual", SorvelModel::omnilingual},
      {"sorvel-qwen3-small", SorvelModel::qwen3_small},
      {"sorvel-qwen3-large", SorvelModel::qwen3_large},
      {"sorvel/Parakeet-EOU-120M-CoreML-INT8", SorvelModel::parakeet_streaming},
      {"sorvel/Parakeet-TDT-v3-CoreML-INT8-30s", SorvelModel::parakeet_batch},
      {"sorvel/Parakeet-TDT-v3-CoreML-INT8", SorvelModel::parakeet_batch},
      {"sorvel/Omnilingual-ASR-CTC-300M-CoreML-INT8-10s", SorvelModel::omnilingual},
      {"sorvel/Qwen3-ASR-0.6B-MLX-4bit", SorvelModel::qwen3_small},
      {"sorvel/Qwen3-ASR-1.7B-MLX-8bit", SorvelModel::qwen3_large},
  };
  for (const auto& [id, model] : accepted) EXPECT_EQ(tsv::sorvel_model_from_id(id), model) << id;
  // Another publisher's namespace, a bare repository name, other case or spaces are refused.
  for (std::string id : {"Sorvel-Parakeet-Batch", "Qwen3-ASR-0.6B-MLX-4bit", "other/Qwen3-ASR-0.6B-MLX-4bit",
                         "sorvel/", "sorvel-parakeet-batch ", ""}) {
    EXPECT_EQ(tsv::sorvel_model_from_id(id).error().to_string(), "unsupported Sorvel model: " + id);
  }
  EXPECT_EQ(json::to_text(SorvelModel::qwen3_small), "\"sorvel-qwen3-small\"");
  EXPECT_FALSE(json::from_text<SorvelModel>("\"sorvel/Qwen3-ASR-0.6B-MLX-4bit\""));
}

TEST(SorvelModelIds, ErrorTexts) {
  const std::pair<tsv::SorvelError, std::string> texts[] = {
      {{Kind::UnsupportedPlatform, {}, {}}, "Sorvel is only available on macOS Apple Silicon"},
      {{Kind::OsVersionTooOld, {}, SorvelModel::qwen3_large}, "Qwen3 ASR 1.7B requires macOS 15 or newer."},
      {{Kind::OsVersionTooOld, {}, SorvelModel::parakeet_streaming}, "Parakeet Streaming requires macOS 15 or newer."},
      {{Kind::BridgeFailed, "x", {}}, "Sorvel bridge failed: x"},
      {{Kind::InvalidResponse, "expected value", {}}, "failed to parse Sorvel bridge response: expected value"},
      {{Kind::ModelDeletionFailed, "Permission denied", {}}, "failed to delete Sorvel model: Permission denied"},
  };
  for (const auto& [error, text] : texts) EXPECT_EQ(error.to_string(), text);
}

TEST(SorvelBaseUrl, LoopbackHttpUrls) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:8080/v1", true},
      {"https://LOCALHOST", true},
      {"http://LocalHost", true},
      {"http://127.0.0.1:5000", true},
      {"http://127.5.6.7:81", true},
      {"http://[::1]:9000/x", true},
      {"https://user@localhost", true},
      {"http://user:pw@127.0.0.1?x#y", true},
      {"http://evil@api.example.com@127.0.0.1", true},  // the host follows the last '@'
      {"http://127.0.0.1.example.com", false},
      {"http://localhost.example", false},
      {"http://10.0.0.1", false},
      {"http://128.0.0.1", false},
      {"http://[::2]", false},
      {"HTTP://localhost", false},  // the scheme is compared in lower case only
      {" http://localhost", false},
      {"ws://127.0.0.1", false},
      {"sorvel://local", false},
      {"", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(tsv::is_loopback_http_url(url), loopback) << url;
}

TEST(SorvelBaseUrl, ModelForBaseUrl) {
  const std::tuple<const char*, const char*, std::optional<SorvelModel>> cases[] = {
      {"sorvel://local//", "sorvel-qwen3-small", SorvelModel::qwen3_small},
      {"sorvel://local", "sorvel/Parakeet-TDT-v3-CoreML-INT8", SorvelModel::parakeet_batch},
      {"http://localhost", "sorvel-omnilingual", SorvelModel::omnilingual},
      {"http://127.5.6.7:9000", "sorvel-omnilingual", SorvelModel::omnilingual},
      {"http://[::1]:9000/v1", "sorvel-omnilingual", SorvelModel::omnilingual},
      {"https://me@localhost", "sorvel-omnilingual", SorvelModel::omnilingual},
      {"http://localhost.example", "sorvel-omnilingual", std::nullopt},
      {"http://10.0.0.1", "sorvel-omnilingual", std::nullopt},
      {"sorvel://local/x", "sorvel-omnilingual", std::nullopt},
      {"Sorvel://local", "sorvel-omnilingual", std::nullopt},
      {"sorvel://local", "nova-3", std::nullopt},
      {"http://localhost", "nova-3", std::nullopt},
  };
  for (const auto& [url, id, model] : cases) EXPECT_EQ(tsv::sorvel_model_for_base_url(url, id), model) << url << " " << id;
  EXPECT_TRUE(tsv::is_sorvel_base_url("sorvel://local///"));
  EXPECT_FALSE(tsv::is_sorvel_base_url("/"));
  EXPECT_FALSE(tsv::is_sorvel_base_url(""));
}

struct Span {
  double start;
  double end;
  std::optional<std::uint64_t> speaker;
};

std::vector<Span> spans_of(const std::vector<tessarin_interface::BatchWord>& words) {
  std::vector<Span> out;
  for (const auto& w : words) out.push_back({w.start, w.end, w.speaker});
  return out;
}

void expect_spans(const std::vector<tessarin_interface::BatchWord>& words, const std::vector<Span>& expected,
                  const std::string& label) {
  const auto got = spans_of(words);
  ASSERT_EQ(got.size(), expected.size()) << label;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].start, expected[i].start, 1e-9) << label << " word " << i;
    EXPECT_NEAR(got[i].end, expected[i].end, 1e-9) << label << " word " << i;
    EXPECT_EQ(got[i].speaker, expected[i].speaker) << label << " word " << i;
  }
}

TEST(SorvelWordTiming, AlignmentFollowsTheSpeechTurns) {
  const std::vector<SpeechTurn> two_turns = {{0, 1, 0}, {2, 4, 1}};
  struct Case {
    const char* label;
    const char* text;
    double start;
    double length;
    std::vector<SpeechTurn> turns;
    std::vector<Span> words;
  };
  const Case cases[] = {
      {"four tokens over a gap", "a b c d", 0, 4, two_turns,
       {{0, 0.75, 0}, {2.0, 2.5, 1}, {2.5, 3.25, 1}, {3.25, 4.0, 1}}},
      {"three tokens over a gap", "a b c", 0, 4, two_turns, {{0, 1, 0}, {2, 3, 1}, {3, 4, 1}}},
      {"covered turn disappears", "a b", 0, 3, {{1, 2, 1}, {0, 3, 0}}, {{0, 1.5, 0}, {1.5, 3, 0}}},
      {"overlap is cut", "a b", 0, 3, {{1, 3, 1}, {0, 2, 0}}, {{0, 1.5, 0}, {2, 3, 1}}},
      {"turns clipped to the window", "a", 1, 1, {{0, 5, 2}}, {{1, 2, 2}}},
      {"no speech in the window", "a b", 10, 3, {{0, 1, 0}}, {{10, 10.4, std::nullopt}, {10.4, 10.8, std::nullopt}}},
      {"no tokens", " \t", 0, 4, two_turns, {}},
  };
  for (const auto& c : cases) expect_spans(tsv::align_tokens_to_speech(c.text, c.start, c.length, 3, c.turns), c.words, c.label);

  // A word whose share of a turn is shorter than 50 ms still lasts 50 ms, inside its turn.
  const auto many = tsv::align_tokens_to_speech("a b c d e f g h i j", 0, 1, 0, {{0, 0.2, 0}});
  ASSERT_EQ(many.size(), 10u);
  for (const auto& word : many) {
    EXPECT_GE(word.start, 0);
    EXPECT_LE(word.end, 0.2 + 1e-12);
    EXPECT_LT(word.start, word.end);
  }
  EXPECT_NEAR(many[0].end, 0.05, 1e-12);
  EXPECT_EQ(many[0].channel, 0);
}

TEST(SorvelResponse, EmptyInputAndEvenSpreadWithoutTurns) {
  const auto empty = tsv::sorvel_batch_response(SorvelModel::parakeet_batch, {});
  ASSERT_EQ(empty.results.channels.size(), 1u);
  EXPECT_EQ(empty.results.channels[0].alternatives[0].transcript, "");
  EXPECT_TRUE(empty.results.channels[0].alternatives[0].words.empty());
  EXPECT_EQ(empty.metadata["duration"], 0.05);
  EXPECT_EQ(empty.metadata["channels"], 1u);
  EXPECT_EQ(empty.metadata["timing_source"], "synthetic_text");
  EXPECT_EQ(empty.metadata["model_info"],
            (nlohmann::json{{"name", "sorvel-parakeet-batch"}, {"version", "0.0.9"}, {"arch", "sorvel"}}));
  EXPECT_TRUE(empty.metadata["extra"].contains("started_unix_millis"));

  std::vector<tsv::SorvelChannelResult> channels = {
      {.transcript = " one  two three", .spans = {}, .turns = {}, .duration = 1.0},
      {.transcript = "a b", .spans = {{"a b", 10, 0.5}}, .turns = {}, .duration = 11},
      {.transcript = "a b", .spans = {{"a b", 10, 3}, {"c", std::numeric_limits<double>::quiet_NaN(), 0.01}},
       .turns = {}, .duration = 13},
  };
  const auto response = tsv::sorvel_batch_response(SorvelModel::omnilingual, std::move(channels));
  const auto& ch = response.results.channels;
  ASSERT_EQ(ch.size(), 3u);
  EXPECT_EQ(ch[0].alternatives[0].transcript, "one two three");
  // Without spans: 0.4 s per token, even past the channel's duration.
  expect_spans(ch[0].alternatives[0].words, {{0, 0.4, {}}, {0.4, 0.8, {}}, {0.8, 1.2, {}}}, "no spans");
  EXPECT_EQ(ch[0].alternatives[0].words[1].channel, 0);
  // 0.4 x 2 = 0.8 is capped at the span length 0.5.
  expect_spans(ch[1].alternatives[0].words, {{10, 10.25, {}}, {10.25, 10.5, {}}}, "short span");
  EXPECT_EQ(ch[1].alternatives[0].words[0].channel, 1);
  // A NaN start counts as 0, a span length under 50 ms as 50 ms.
  expect_spans(ch[2].alternatives[0].words, {{10, 10.4, {}}, {10.4, 10.8, {}}, {0, 0.05, {}}}, "long span");
  EXPECT_EQ(response.metadata["duration"], 13.0);
  EXPECT_EQ(response.metadata["channels"], 3u);
  EXPECT_EQ(response.metadata["timing_source"], "synthetic_text");
}

TEST(SorvelResponse, TurnsInAnyChannelMakeTheTimingDiarized) {
  std::vector<tsv::SorvelChannelResult> channels = {
      {.transcript = "a b c d", .spans = {{"a b c d", 0, 4}}, .turns = {{0, 1, 0}, {2, 4, 1}}, .duration = 4},
      {.transcript = "x", .spans = {{"x", 0, 1}}, .turns = {}, .duration = 1},
  };
  const auto response = tsv::sorvel_batch_response(SorvelModel::qwen3_small, std::move(channels));
  EXPECT_EQ(response.metadata["timing_source"], "diarized_speech");
  expect_spans(response.results.channels[0].alternatives[0].words,
               {{0, 0.75, 0}, {2.0, 2.5, 1}, {2.5, 3.25, 1}, {3.25, 4.0, 1}}, "diarized");
  expect_spans(response.results.channels[1].alternatives[0].words, {{0, 0.4, {}}}, "plain");
}

TEST(SorvelEngine, RefusesOnThisPlatformAndTheFakeFollowsItsScript) {
  auto& engine = tsv::platform_sorvel_engine();
  const std::string refused = "Sorvel is only available on macOS Apple Silicon";
  EXPECT_EQ(engine.download_model(SorvelModel::qwen3_small).error().to_string(), refused);
  EXPECT_EQ(engine.download_status(SorvelModel::qwen3_small).error().to_string(), refused);
  EXPECT_EQ(engine.model_directory(SorvelModel::qwen3_small).error().to_string(), refused);
  EXPECT_EQ(engine.delete_model(SorvelModel::qwen3_small).error().to_string(), refused);
  EXPECT_EQ(engine.transcribe_chunk(SorvelModel::parakeet_batch, "/tmp/a.wav").error().to_string(), refused);
  EXPECT_EQ(engine.diarize({0.0f}, 2).error().to_string(), refused);
  EXPECT_EQ(engine.live_start(SorvelModel::parakeet_streaming).error().to_string(), refused);
  tsv::SorvelLiveSession session{"h"};
  EXPECT_EQ(engine.live_append(session, {0.0f}, 0).error().to_string(), refused);
  EXPECT_EQ(engine.live_finish(session, 0).error().to_string(), refused);
  EXPECT_EQ(session.handle, "h");
  engine.live_close(session);

  tsv::FakeSorvelEngine fake;
  fake.on_diarize = [](std::vector<float>, std::uint32_t speakers) {
    return std::expected<std::vector<SpeechTurn>, tsv::SorvelError>(
        std::vector<SpeechTurn>{{0, 1, speakers - 1}});
  };
  EXPECT_EQ(fake.diarize({}, 2).value(), (std::vector<SpeechTurn>{{0, 1, 1}}));
  EXPECT_EQ(fake.live_start(SorvelModel::parakeet_streaming).error().to_string(), refused);
  fake.live_close({"h"});
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"diarize", "live_start", "live_close"}));
}

}  // namespace
