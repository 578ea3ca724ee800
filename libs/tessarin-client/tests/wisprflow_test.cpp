#include "tessarin-client/adapter/wisprflow.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "async/runtime.hpp"
#include "tessarin-client/base64.hpp"

namespace tc = tessarin_client;
namespace wf = tessarin_client::wisprflow;

namespace {

std::string pcm(std::initializer_list<std::int16_t> samples) {
  std::string out;
  for (auto s : samples) {
    out += static_cast<char>(static_cast<std::uint16_t>(s) & 0xff);
    out += static_cast<char>(static_cast<std::uint16_t>(s) >> 8);
  }
  return out;
}

TEST(WisprflowFrames, PacketsVolumesAndPositions) {
  wf::State state;
  EXPECT_EQ(wf::wisprflow_audio_message(state, ""), ws_client::Message::ping());
  EXPECT_FALSE(state.packet_bytes);
  // The first chunk fixes the packet size (4 bytes) and is one packet.
  auto first = wf::wisprflow_audio_message(state, pcm({16384, -16384}));
  EXPECT_EQ(first.payload,
            R"({"audio_packets":{"audio_encoding":"wav","byte_encoding":"base64","packet_duration":0.000125,)"
            R"("packets":["AEAAwA=="],"volumes":[0.5]},"position":0,"type":"append"})");
  EXPECT_EQ(wf::wisprflow_audio_message(state, pcm({1})), ws_client::Message::ping());  // 2 of 4 bytes
  auto next = nlohmann::json::parse(wf::wisprflow_audio_message(state, pcm({0, 0, 0})).payload);
  EXPECT_EQ(next["position"], 1);
  EXPECT_EQ(next["audio_packets"]["packets"].size(), 2u);
  EXPECT_EQ(state.packets_sent, 3u);
  EXPECT_EQ(state.samples_sent, 6u);
  EXPECT_TRUE(state.buffered.empty());
}

TEST(WisprflowFrames, FinalizeCompletesThePartialPacketThenCommits) {
  auto state = std::make_shared<wf::State>();
  wf::wisprflow_audio_message(*state, std::string(640, '\x01'));
  wf::wisprflow_audio_message(*state, std::string(100, '\x01'));
  EXPECT_EQ(state->samples_sent, 370u);
  auto frames = (*wf::wisprflow_finalize_fn(state))();
  ASSERT_EQ(frames.size(), 2u);
  auto fill = nlohmann::json::parse(frames[0].payload);
  EXPECT_EQ(fill["position"], 1);
  EXPECT_EQ(fill["audio_packets"]["packets"].size(), 1u);
  EXPECT_EQ(frames[1], ws_client::Message::text(R"({"total_packets":2,"type":"commit"})"));
  EXPECT_EQ(state->samples_sent, 370u);  // the 540 fill bytes are not counted as audio

  wf::State whole;
  wf::wisprflow_audio_message(whole, std::string(640, '\x01'));
  EXPECT_EQ(wf::wisprflow_finalize_messages(whole),
            std::vector<ws_client::Message>{ws_client::Message::text(R"({"total_packets":1,"type":"commit"})")});
}

TEST(WisprflowUrls, KeyRidesInTheQuery) {
  EXPECT_EQ(wf::wisprflow_ws_url_with_key("https://platform-api.wisprflow.ai/?provider=wisprflow", "k y")->buffer(),
            "wss://platform-api.wisprflow.ai/api/v1/dash/ws?api_key=Bearer+k+y");
  EXPECT_EQ(wf::wisprflow_ws_url_with_key("", std::nullopt)->buffer(), "wss://platform-api.wisprflow.ai/api/v1/dash/ws");
  EXPECT_FALSE(wf::wisprflow_ws_url_with_key("not a url", "k"));
  EXPECT_EQ(wf::wisprflow_default_ws_url("not a url").buffer(), "wss://platform-api.wisprflow.ai/api/v1/dash/ws");
  EXPECT_EQ(wf::wisprflow_default_ws_url("http://localhost:9/x").buffer(), "ws://localhost:9/api/v1/dash/ws");
  for (auto refused : {"ftp://platform-api.wisprflow.ai/", "file:///tmp/x", "mailto:a@b.c"}) {
    EXPECT_EQ(wf::wisprflow_build_ws_url(refused, wf::kSocketPath).error(), "Invalid API URL") << refused;
    EXPECT_EQ(wf::wisprflow_default_ws_url(refused).buffer(), "wss://platform-api.wisprflow.ai/api/v1/dash/ws");
  }
  EXPECT_EQ(wf::wisprflow_build_ws_url("https://h.example/p?q=1#f", "/x")->buffer(), "https://h.example/x");

  async::Runtime runtime({.threads = 1, .blocking_threads = 1});
  wf::WisprflowLiveAdapter adapter;
  tessarin_interface::ListenParams params;
  auto request = runtime.block_on(tc::build_live_request({"https://platform-api.wisprflow.ai", "key", {{"x", "y"}}},
                                                         adapter, params, 1));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->uri, "wss://platform-api.wisprflow.ai/api/v1/dash/ws?api_key=Bearer+key");
  EXPECT_TRUE(request->headers.empty());
  params.sample_rate = 48000;
  EXPECT_EQ(runtime.block_on(tc::build_live_request({"", "key", {}}, adapter, params, 1)).error().to_string(),
            "invalid realtime endpoint configuration for wisprflow: requires 16000 Hz PCM audio");
}

TEST(WisprflowFrames, PacketTable) {
  // Each step: a frame of `bytes` bytes of samples `value`, then the kind of frame out ("ping" or the
  // append's position and packet count).
  struct Step {
    std::size_t bytes;
    std::string out;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t packet_bytes;
  };
  const Case cases[] = {
      {"3200", {{3200, "append@0x1"}, {3200, "append@1x1"}}, 3200},
      {"3201", {{3201, "ping"}, {3201, "append@0x1"}, {3201, "append@1x1"}}, 3202},
      {"1600 after 3200", {{3200, "append@0x1"}, {1600, "ping"}, {1600, "append@1x1"}, {1600, "ping"}, {1600, "append@2x1"}}, 3200},
      {"two at once", {{100, "append@0x1"}, {250, "append@1x2"}, {50, "append@3x1"}}, 100},
  };
  for (const auto& c : cases) {
    wf::State state;
    for (const auto& step : c.steps) {
      auto message = wf::wisprflow_audio_message(state, std::string(step.bytes, '\0'));
      std::string out = "ping";
      if (message.kind == ws_client::Message::Kind::text) {
        auto j = nlohmann::json::parse(message.payload);
        out = "append@" + std::to_string(j["position"].get<int>()) + "x" +
              std::to_string(j["audio_packets"]["packets"].size());
        EXPECT_EQ(j["audio_packets"]["volumes"].size(), j["audio_packets"]["packets"].size());
        EXPECT_DOUBLE_EQ(j["audio_packets"]["packet_duration"].get<double>(), c.packet_bytes / 32000.0);
      } else {
        EXPECT_EQ(message, ws_client::Message::ping()) << c.name;
      }
      EXPECT_EQ(out, step.out) << c.name;
    }
    EXPECT_EQ(state.packet_bytes, c.packet_bytes) << c.name;
  }

  wf::State loud;
  std::string half;
  for (int i = 0; i < 1600; ++i) half += pcm({16384});
  auto j = nlohmann::json::parse(wf::wisprflow_audio_message(loud, half).payload);
  EXPECT_DOUBLE_EQ(j["audio_packets"]["volumes"][0].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(j["audio_packets"]["packet_duration"].get<double>(), 0.1);
  auto silent = nlohmann::json::parse(wf::wisprflow_audio_message(loud, std::string(3200, '\0')).payload);
  EXPECT_EQ(silent["audio_packets"]["volumes"][0].get<double>(), 0.0);
}

TEST(WisprflowFrames, FinalizeFillsThePendingPacketOnce) {
  wf::State state;
  wf::wisprflow_audio_message(state, std::string(3200, '\x01'));
  wf::wisprflow_audio_message(state, std::string(1000, '\x02'));
  EXPECT_EQ(state.samples_sent, 2100u);
  auto frames = wf::wisprflow_finalize_messages(state);
  ASSERT_EQ(frames.size(), 2u);
  auto fill = nlohmann::json::parse(frames[0].payload);
  EXPECT_EQ(fill["position"], 1);
  EXPECT_EQ(fill["audio_packets"]["packets"][0].get<std::string>(),
            tc::base64_encode(std::string(1000, '\x02') + std::string(2200, '\0')));
  EXPECT_EQ(state.samples_sent, 2100u);  // 1100 samples of silence do not count
  EXPECT_EQ(frames[1].payload, R"({"total_packets":2,"type":"commit"})");

  wf::State before;
  EXPECT_EQ(wf::wisprflow_finalize_messages(before),
            std::vector<ws_client::Message>{ws_client::Message::text(R"({"total_packets":0,"type":"commit"})")});
}

TEST(WisprflowAuth, SortedKeysWithEmptyListsAndNoKey) {
  tessarin_interface::ListenParams params;
  EXPECT_EQ(wf::wisprflow_initial_message(std::nullopt, params),
            R"({"access_token":"","context":{"dictionary_context":[]},"language":[],"type":"auth"})");
  params.keywords = {"Brevanto", "Zoë"};
  params.languages = {*tessarin_interface::parse_language("de-CH"), *tessarin_interface::parse_language("en")};
  EXPECT_EQ(wf::wisprflow_initial_message("k\"1", params),
            R"({"access_token":"k\"1","context":{"dictionary_context":["Brevanto","Zoë"]},"language":["de","en"],)"
            R"("type":"auth"})");
}

TEST(WisprflowParse, AnswersAsResults) {
  wf::State state;
  for (int i = 0; i < 3; ++i) wf::wisprflow_audio_message(state, std::string(32000, '\0'));  // 48000 samples
  auto results = wf::wisprflow_parse_response(
      state, R"({"status":"text","final":true,"body":{"text":"Hello there","detected_language":"en"},"error":null})");
  ASSERT_EQ(results.size(), 1u);
  const auto& r = std::get<tessarin_interface::TranscriptResponse>(results[0]);
  EXPECT_EQ(r.start, 0.0);
  EXPECT_EQ(r.duration, 3.0);
  EXPECT_TRUE(r.is_final && r.speech_final && r.from_finalize);
  EXPECT_EQ(r.channel_index, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(r.channel.alternatives.at(0),
            (tessarin_interface::StreamAlternatives{
                "Hello there", {{"Hello there", 0.0, 3.0, 1.0, std::nullopt, "Hello there", std::nullopt}}, 1.0, {"en"}}));

  auto partial = wf::wisprflow_parse_response(state, R"({"status":"text","final":"yes","body":{"text":""}})");
  const auto& p = std::get<tessarin_interface::TranscriptResponse>(partial.at(0));
  EXPECT_FALSE(p.is_final);
  EXPECT_EQ(p.channel.alternatives.at(0), (tessarin_interface::StreamAlternatives{"", {}, 1.0, {}}));

  const tessarin_interface::ErrorResponse rejected{std::nullopt, "Wispr Flow rejected the transcription session.",
                                                   "wisprflow"};
  for (auto frame : {R"({"status":"error"})", R"({"status":"text","body":{"text":"x"},"error":"quota"})",
                     R"({"status":"auth","error":{"code":"E1"}})", R"({"error":false})"}) {
    auto out = wf::wisprflow_parse_response(state, frame);
    ASSERT_EQ(out.size(), 1u) << frame;
    EXPECT_EQ(std::get<tessarin_interface::ErrorResponse>(out[0]), rejected) << frame;
  }
  for (auto quiet : {R"({"status":"auth"})", R"({"status":"info","body":{"text":"x"}})", R"({"status":"text"})",
                     R"({"status":"text","body":{"text":5}})", R"({"status":"text","body":["text"]})", "[]", "not json",
                     R"({"status":"text","body":{"text":"x"}} tail)"}) {
    EXPECT_TRUE(wf::wisprflow_parse_response(state, quiet).empty()) << quiet;
  }
}

}  // namespace
