#include "tessarin-client/live_config.hpp"

#include <gtest/gtest.h>

namespace {

namespace tc = tessarin_client;
using tc::AdapterKind;
using tc::LiveProtocol;

TEST(LiveClientConfig, KeepAliveAndAcknowledgementPerProvider) {
  struct Case {
    AdapterKind kind;
    LiveProtocol protocol;
    bool task;
    std::optional<std::string> keep_alive;
    std::string ack_field;
    std::optional<std::string> ack;
  };
  const Case cases[] = {
      {AdapterKind::deepgram, LiveProtocol::standard, false, R"({"type":"KeepAlive"})", "type", std::nullopt},
      {AdapterKind::deepgram, LiveProtocol::deepgram_flux, false, std::nullopt, "type", std::nullopt},
      {AdapterKind::corvane, LiveProtocol::standard, false, R"({"type":"KeepAlive"})", "type", std::nullopt},
      {AdapterKind::argmax, LiveProtocol::standard, false, R"({"type":"KeepAlive"})", "type", std::nullopt},
      {AdapterKind::soniox, LiveProtocol::standard, false, R"({"type":"keepalive"})", "type", std::nullopt},
      {AdapterKind::nari, LiveProtocol::standard, false, std::nullopt, "type", "session.configured"},
      {AdapterKind::wisprflow, LiveProtocol::standard, false, std::nullopt, "status", "auth"},
      {AdapterKind::dashscope, LiveProtocol::standard, true, std::nullopt, "/header/event", "task-started"},
      {AdapterKind::dashscope, LiveProtocol::standard, false, std::nullopt, "type", std::nullopt},
      {AdapterKind::cartesia, LiveProtocol::standard, false, std::nullopt, "type", std::nullopt},
      {AdapterKind::xai, LiveProtocol::standard, false, std::nullopt, "type", std::nullopt},
  };
  const ws_client::ConnectionRequest request{"wss://example.com/listen", {{"Authorization", "Token k"}}, {}};
  for (const auto& c : cases) {
    auto config = tc::live_client_config(c.kind, c.protocol, c.task, request);
    const auto name = std::string(tc::adapter_kind_as_str(c.kind));
    EXPECT_EQ(config.keep_alive ? std::optional<std::string>(config.keep_alive->message.payload) : std::nullopt,
              c.keep_alive)
        << name;
    if (config.keep_alive) {
      EXPECT_EQ(config.keep_alive->interval, std::chrono::seconds(5));
      EXPECT_EQ(config.keep_alive->message.payload.size(), 20u);
    }
    EXPECT_EQ(config.session_ack_field, c.ack_field) << name;
    EXPECT_EQ(config.session_ack_value, c.ack) << name;
    EXPECT_EQ(config.request, request);
  }
}

TEST(LiveClientConfig, RetryPolicyIsTheCallersOrTheDefault) {
  const ws_client::ConnectionRequest request{"wss://example.com/listen", {}, {}};
  auto defaults = tc::live_client_config(AdapterKind::deepgram, LiveProtocol::standard, false, request);
  EXPECT_EQ(defaults.retry.max_attempts, 3u);
  EXPECT_EQ(defaults.retry.connect_timeout, std::chrono::seconds(5));
  EXPECT_EQ(defaults.retry.retry_delay, std::chrono::milliseconds(750));
  auto listener = tc::live_client_config(AdapterKind::deepgram, LiveProtocol::standard, false, request,
                                         tc::kListenerRetryPolicy);
  EXPECT_EQ(listener.retry.max_attempts, 1u);
  EXPECT_EQ(listener.retry.connect_timeout, std::chrono::seconds(4));
}

}  // namespace
