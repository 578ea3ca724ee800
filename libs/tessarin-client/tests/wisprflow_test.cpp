#include "tessarin-client/adapter/wisprflow.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "async/runtime.hpp"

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
            R"({"type":"append","position":0,"audio_packets":{"packets":["AEAAwA=="],"volumes":[0.5],)"
            R"("packet_duration":0.000125,"audio_encoding":"wav","byte_encoding":"base64"}})");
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

}  // namespace
