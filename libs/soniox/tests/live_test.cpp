#include "soniox/live.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "tessarin-client/live_session.hpp"
#include "test-support/loopback_ws.hpp"

namespace {

namespace ti = tessarin_interface;

struct Shape {
  std::string transcript;
  bool is_final, speech_final, from_finalize;
  bool operator==(const Shape&) const = default;
};

std::vector<Shape> shapes(const std::vector<ti::StreamResponse>& responses) {
  std::vector<Shape> out;
  for (const auto& r : responses) {
    const auto& t = std::get<ti::TranscriptResponse>(r);
    out.push_back({t.channel.alternatives.at(0).transcript, t.is_final, t.speech_final, t.from_finalize});
  }
  return out;
}

TEST(SonioxLive, ConfigurationMessage) {
  ti::ListenParams params;
  params.sample_rate = 16000;
  EXPECT_EQ(soniox::soniox_initial_message(std::nullopt, params, 2).payload,
            R"({"api_key":"","model":"stt-rt-v5","audio_format":"pcm_s16le","num_channels":2,"sample_rate":16000,)"
            R"("enable_endpoint_detection":true,"enable_speaker_diarization":true})");
  params.languages.push_back(*ti::parse_language("de-AT"));
  params.keywords = {"Brevanto"};
  EXPECT_EQ(soniox::soniox_initial_message("k", params, 1).payload,
            R"({"api_key":"k","model":"stt-rt-v5","audio_format":"pcm_s16le","num_channels":1,"sample_rate":16000,)"
            R"("language_hints":["de"],"language_hints_strict":true,"enable_endpoint_detection":true,)"
            R"("enable_speaker_diarization":true,"context":{"terms":["Brevanto"]}})");
  params.languages.push_back(*ti::parse_language("en"));
  EXPECT_EQ(soniox::soniox_initial_message("k", params, 1).payload.find("strict"), std::string::npos);
  EXPECT_EQ(soniox::soniox_build_ws_url("https://api.soniox.com?provider=soniox").buffer(),
            "wss://stt-rt.soniox.com/transcribe-websocket?provider=soniox");
}

TEST(SonioxLive, FramesBecomeFinalInterimAndMarkerResults) {
  struct Case {
    const char* name;
    std::string frame;
    std::vector<Shape> expected;
  };
  const Case cases[] = {
      {"final and interim words",
       R"({"tokens":[{"text":" Hello","is_final":true},{"text":" wor","is_final":true},{"text":"ld","is_final":false}]})",
       {{" Hello", true, false, false}, {" world", false, false, false}}},
      {"absent is_final is not final", R"({"tokens":[{"text":" hi"}]})", {{" hi", false, false, false}}},
      {"end marker ends the utterance", R"({"tokens":[{"text":" ok","is_final":true},{"text":"<end>"}]})",
       {{" ok", true, true, false}}},
      {"finalize marker on final words",
       R"({"tokens":[{"text":" ok","is_final":true},{"text":"<fin>","is_final":true}]})", {{" ok", true, true, true}}},
      {"finalize marker alone", R"({"tokens":[{"text":"<fin>","is_final":true}]})", {{"", true, true, true}}},
      {"finalize marker with interim words",
       R"({"tokens":[{"text":" a","is_final":true},{"text":" b","is_final":false},{"text":"<fin>","is_final":true}]})",
       {{" a", true, true, false}, {" b", false, false, false}, {"", true, true, true}}},
      {"a non-final <fin> is text", R"({"tokens":[{"text":"<fin>","is_final":false}]})", {{"<fin>", false, false, false}}},
      {"finished with nothing", R"({"tokens":[],"finished":true})", {}},
      {"nothing", R"({"tokens":[]})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shapes(soniox::soniox_parse_response(c.frame)), c.expected) << c.name;

  auto words = soniox::soniox_parse_response(
      R"({"tokens":[{"text":" Hel","start_ms":1000,"end_ms":1100,"is_final":true,"speaker":"1"},)"
      R"({"text":"lo","start_ms":1100,"end_ms":1300,"is_final":true,"confidence":0.5,"language":"en"}]})");
  const auto& result = std::get<ti::TranscriptResponse>(words.at(0));
  EXPECT_EQ(result.start, 1.0);
  EXPECT_DOUBLE_EQ(result.duration, 0.3);
  EXPECT_EQ(result.channel_index, (std::vector<std::int32_t>{0, 1}));
  const auto& word = result.channel.alternatives[0].words.at(0);
  EXPECT_EQ(word, (ti::StreamWord{"Hello", 1.0, 1.3, 0.75, 0, "Hello", "en"}));
}

TEST(SonioxLive, ErrorsAndUnreadableFrames) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  auto error = soniox::soniox_parse_response(R"({"error_code":-3,"error_message":"bad audio","tokens":[{"text":"x"}]})");
  EXPECT_EQ(std::get<ti::ErrorResponse>(error.at(0)), (ti::ErrorResponse{-3, "bad audio", "soniox"}));
  for (auto bad : {R"({"tokens":[{"start_ms":1}]})", R"({"tokens":[{"text":"a","speaker":2.5}]})", R"({} x)", "no"}) {
    EXPECT_TRUE(soniox::soniox_parse_response(bad).empty()) << bad;
  }
  base::log::set_subscriber(previous);
  int failures = 0;
  for (const auto& e : capture->events()) failures += e.name == "soniox_json_parse_failed";
  EXPECT_EQ(failures, 4);
  EXPECT_TRUE(capture->contains("provider_request_failed"));
}

// Two channels to Soniox take the split path: two connections, each configured for one channel.
TEST(SonioxLive, ATwoChannelSessionOpensTwoOneChannelConnections) {
  namespace tc = tessarin_client;
  using test_support::LoopbackWsServer;
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
  LoopbackWsServer server({}, [](std::size_t, const auto&) { return test_support::UpgradeAnswer{}; });
  tc::LiveConnectionFactory factory = [](const ti::ListenParams& params, std::uint8_t channels) {
    return tc::LiveConnectionParts{std::make_shared<soniox::SonioxLiveAdapter>(), tc::LiveProtocol::standard, false,
                                   soniox::soniox_parse_response, tc::binary_audio_message,
                                   tc::stateless_finalize_fn(tc::AdapterKind::soniox),
                                   soniox::soniox_initial_message("key", params, channels)};
  };
  tc::LiveSessionOptions options;
  options.builder.api_base = server.url("/");
  options.builder.api_key = "key";
  options.retry = tc::kListenerRetryPolicy;
  auto [tx, rx] = async::mpsc_bounded<tc::DualItem>(32);
  auto session = runtime.block_on(tc::open_two_channels(std::move(options), factory, std::move(rx)));
  ASSERT_TRUE(session) << session.error().to_string();
  const auto frames_on = [&](std::size_t connection) {
    std::vector<std::string> out;
    for (const auto& f : server.received_on(connection)) out.push_back(f.kind == "text" ? f.payload : f.kind);
    return out;
  };
  for (int i = 0; i < 2000 && (frames_on(1).empty() || frames_on(2).empty()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(frames_on(1).empty() || frames_on(2).empty());
  EXPECT_EQ(server.websockets(), 2u);
  for (std::size_t connection : {1u, 2u}) {
    const auto first = frames_on(connection).at(0);
    EXPECT_NE(first.find(R"("num_channels":1)"), std::string::npos) << first;
    EXPECT_NE(first.find(R"("api_key":"key")"), std::string::npos);
  }
}

}  // namespace
