// The route rule and the streamed engine, by provider, model and base URL.
#include "vaviroru2-core/route.hpp"

#include <json/json.hpp>

#include <gtest/gtest.h>

namespace vaviroru2_core {
namespace {

using tessarin_client::AdapterKind;
using R = BatchRoute::Kind;

BatchRunParams params(BatchProvider provider, std::optional<std::string> model = {}, std::string base_url = {}) {
  BatchRunParams p;
  p.provider = provider;
  p.model = std::move(model);
  p.base_url = std::move(base_url);
  return p;
}

TEST(BatchRoute, ByProviderModelAndHost) {
  const struct {
    BatchRunParams params;
    R route;
    AdapterKind adapter;
  } cases[] = {
      {params(BatchProvider::whispercpp), R::streamed, AdapterKind::argmax},
      {params(BatchProvider::openai), R::streamed, AdapterKind::argmax},
      {params(BatchProvider::openai, "auto"), R::streamed, AdapterKind::argmax},
      {params(BatchProvider::openai, "gpt-4o-transcribe"), R::streamed, AdapterKind::argmax},
      {params(BatchProvider::openai, "my-model"), R::streamed, AdapterKind::argmax},
      {params(BatchProvider::openai, "whisper-1"), R::direct, AdapterKind::openai},
      {params(BatchProvider::openai, "gpt-4o-transcribe-diarize"), R::direct, AdapterKind::openai},
      {params(BatchProvider::argmax), R::direct, AdapterKind::argmax},
      {params(BatchProvider::am, {}, "http://localhost:50060/v1"), R::streamed, AdapterKind::argmax},
      {params(BatchProvider::am, "whisper-1", "https://api.openai.com/v1"), R::direct, AdapterKind::openai},
      {params(BatchProvider::am, {}, "https://api.openai.com/v1"), R::streamed, AdapterKind::argmax},
      {params(BatchProvider::am, {}, "https://api.deepgram.com/v1"), R::direct, AdapterKind::deepgram},
      {params(BatchProvider::sorvel), R::sorvel, AdapterKind::argmax},
      {params(BatchProvider::applespeech), R::apple_speech, AdapterKind::argmax},
      {params(BatchProvider::corvane), R::direct, AdapterKind::corvane},
      {params(BatchProvider::wisprflow), R::direct, AdapterKind::wisprflow},
      {params(BatchProvider::google_generative_ai), R::direct, AdapterKind::google_generative_ai},
  };
  for (const auto& c : cases) {
    const auto route = batch_route(c.params, batch_listen_params(c.params, 16000, 1));
    EXPECT_EQ(route.kind, c.route) << batch_provider_id(c.params.provider);
    if (c.route == R::direct) {
      EXPECT_EQ(route.adapter, c.adapter) << batch_provider_id(c.params.provider);
    }
  }
  const auto refused = batch_route(params(BatchProvider::dashscope), {});
  EXPECT_EQ(refused.kind, R::refused);
  EXPECT_EQ(refused.refusal.to_string(), "dashscope does not support batch transcription");
}

TEST(BatchRoute, EveryProviderButTheFiveHasTheAdapterOfItsId) {
  int with_adapter = 0;
  for (std::size_t i = 0; i < 34; ++i) {
    const auto provider = static_cast<BatchProvider>(i);
    if (auto kind = batch_provider_adapter_kind(provider)) {
      ++with_adapter;
      EXPECT_EQ(tessarin_client::adapter_kind_as_str(*kind), batch_provider_id(provider));
    }
  }
  EXPECT_EQ(with_adapter, 29);
  EXPECT_EQ(json::from_text<BatchProvider>("\"dalmeric\"").value(), BatchProvider::corvane);
  EXPECT_EQ(batch_provider_id(BatchProvider::corvane), "corvane");
}

TEST(ResolveProgressiveEngine, EnginesAndRefusals) {
  auto engine = [](const BatchRunParams& p) { return resolve_progressive_engine(p, batch_listen_params(p, 16000, 1)); };
  EXPECT_EQ(engine(params(BatchProvider::whispercpp)), ProgressiveEngine::whispercpp);
  EXPECT_EQ(engine(params(BatchProvider::openai)), ProgressiveEngine::openai);
  EXPECT_EQ(engine(params(BatchProvider::am, {}, "http://127.0.0.1:50060")), ProgressiveEngine::argmax);
  EXPECT_EQ(engine(params(BatchProvider::am, "gpt-4o-transcribe", "https://api.openai.com/v1")),
            ProgressiveEngine::openai);
  EXPECT_EQ(engine(params(BatchProvider::am, {}, "https://api.deepgram.com")).error().to_string(),
            "deepgram does not support progressive batch mode");
  EXPECT_EQ(engine(params(BatchProvider::am, {}, "https://dashscope.aliyuncs.com")).error().kind,
            BatchRunError::Kind::BatchCapabilityUnsupported);
}

TEST(BatchListenParams, FromTheRunAndTheRecording) {
  BatchRunParams p = params(BatchProvider::deepgram, "nova-3");
  p.keywords = {"Brevanto"};
  p.num_speakers = 3;
  const auto listen = batch_listen_params(p, 48000, 2);
  EXPECT_EQ(listen.model, "nova-3");
  EXPECT_EQ(listen.sample_rate, 48000u);
  EXPECT_EQ(listen.channels, 2);
  EXPECT_EQ(listen.keywords, p.keywords);
  EXPECT_EQ(listen.num_speakers, 3u);
  EXPECT_FALSE(listen.custom_query);
}

}  // namespace
}  // namespace vaviroru2_core
