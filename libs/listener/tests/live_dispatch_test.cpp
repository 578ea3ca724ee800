// What the dispatch refuses before any connection, and with which text.
#include <gtest/gtest.h>

#include <async/testing.hpp>

#include "listener/live_dispatch.hpp"

namespace listener {
namespace {

struct RefusalCase {
  const char* name;
  std::string base_url;
  std::string model;
  listener_core::TranscriptionMode mode;
  std::optional<std::string> message;  // none: streams live
  bool degraded = false;
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, AreDecidedFromTheConfigurationAlone) {
  const auto& c = GetParam();
  ListenerArgs args;
  args.base_url = c.base_url;
  args.model = c.model;
  args.transcription_mode = c.mode;
  auto refusal = live_refusal(args);
  if (!c.message) {
    EXPECT_FALSE(refusal) << refusal->message;
    return;
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->message, *c.message);
  EXPECT_EQ(refusal->provider_configuration, c.degraded);
}

using M = listener_core::TranscriptionMode;
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        RefusalCase{"batchFirst", "https://api.groq.com", "whisper", M::batch,
                    "listener_batch_mode: live listener is disabled for batch transcription"},
        RefusalCase{"batchOnly", "https://api.groq.com/openai/v1", "whisper", M::live,
                    "provider_batch_only: Groq only supports batch transcription"},
        RefusalCase{"sorvelPlatform", "sorvel://local//", "sorvel-parakeet-streaming", M::live,
                    "unsupported_platform: Sorvel realtime transcription requires macOS Apple Silicon"},
        RefusalCase{"appleSpeech", "apple-speech://local", "apple-speech", M::live,
                    "unsupported_platform: Apple Speech realtime transcription requires macOS 26"},
        RefusalCase{"smallestai", "https://waves-api.smallest.ai", "lightning", M::live, std::nullopt},
        RefusalCase{"openai", "https://api.openai.com/v1", "gpt-4o-transcribe", M::live, std::nullopt},
        RefusalCase{"assemblyai", "https://api.assemblyai.com", "universal", M::live, std::nullopt},
        RefusalCase{"fireworks", "https://api.fireworks.ai", "whisper-v3", M::live, std::nullopt},
        RefusalCase{"dashscope", "https://dashscope.aliyuncs.com", "qwen3-asr-flash-realtime", M::live, std::nullopt},
        RefusalCase{"unknownHostIsDeepgram", "https://stt.example.org", "nova-3", M::live, std::nullopt},
        RefusalCase{"soniox", "https://api.soniox.com", "stt-rt-v3", M::live, std::nullopt},
        RefusalCase{"flux", "https://api.deepgram.com", "flux-general-en", M::live, std::nullopt},
        RefusalCase{"elevenlabs", "https://api.elevenlabs.io", "scribe_v2", M::live, std::nullopt},
        RefusalCase{"gladia", "https://api.gladia.io", "solaria-1", M::live, std::nullopt},
        RefusalCase{"wisprflow", "https://platform-api.wisprflow.ai", "", M::live, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// No live-capable kind is refused as unavailable any more; the batch-only refusal carries no degraded state.
TEST(Dispatch, EveryLiveCapableKindHasARow) {
  for (auto kind : tessarin_client::all_adapter_kinds()) {
    EXPECT_EQ(tessarin_client::is_live_capable(kind), live_adapter_row(kind, "").has_value())
        << tessarin_client::adapter_kind_as_str(kind);
  }
  ListenerArgs args;
  args.transcription_mode = M::live;
  args.base_url = "https://api.groq.com/openai/v1";
  EXPECT_FALSE(refusal_error(args)->degraded);
}

// Rows with state give every connection its own adapter value: split starts get two.
TEST(Dispatch, StatefulRowsMakeAFreshAdapterPerConnection) {
  tessarin_interface::ListenParams params;
  params.sample_rate = 16000;
  auto row = live_adapter_row(tessarin_client::AdapterKind::openai, "gpt-transcribe");
  ASSERT_TRUE(row);
  auto first = row->parts(params, 1, std::nullopt);
  auto second = row->parts(params, 1, std::nullopt);
  EXPECT_NE(first.adapter, second.adapter);
  ASSERT_TRUE(first.initial_message);
  EXPECT_NE(first.initial_message->payload.find(R"("type":"session.update")"), std::string::npos);

  // DashScope's task protocol by model; each connection its own task id.
  auto task = live_adapter_row(tessarin_client::AdapterKind::dashscope, "qwen-audio-3.1-asr-flash-streaming");
  ASSERT_TRUE(task);
  auto one = task->parts(params, 1, std::nullopt);
  EXPECT_TRUE(one.dashscope_task_protocol);
  EXPECT_NE(one.initial_message->payload, task->parts(params, 1, std::nullopt).initial_message->payload);
  EXPECT_FALSE(live_adapter_row(tessarin_client::AdapterKind::dashscope, "qwen3-asr-flash-realtime")
                   ->parts(params, 1, std::nullopt)
                   .dashscope_task_protocol);
}

}  // namespace
}  // namespace listener
