#include "tessarin-client/on_device.hpp"

#include <gtest/gtest.h>

namespace {

namespace tc = tessarin_client;
using tc::SorvelModel;

TEST(OnDeviceModels, SorvelIdsAndRepositoryIdsParseExactly) {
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
  for (const auto& [id, model] : accepted) EXPECT_EQ(tc::sorvel_model_from_id(id), model) << id;
  EXPECT_EQ(tc::sorvel_model_id(SorvelModel::qwen3_small), "sorvel-qwen3-small");
  for (std::string id : {"Sorvel-Parakeet-Batch", "Qwen3-ASR-0.6B-MLX-4bit", "other/Qwen3-ASR-0.6B-MLX-4bit",
                         "sorvel-parakeet-batch ", ""}) {
    EXPECT_EQ(tc::sorvel_model_from_id(id).error(), "unsupported Sorvel model: " + id);
  }
  EXPECT_TRUE(tc::apple_speech_model_from_id("apple-speech"));
  for (std::string id : {"Apple-Speech", "apple-speech ", ""}) {
    EXPECT_EQ(tc::apple_speech_model_from_id(id).error(), "unsupported Apple Speech model: " + id);
  }
}

TEST(OnDeviceModels, LoopbackHttpUrls) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:8080/v1", true},
      {"https://LOCALHOST", true},
      {"http://127.0.0.1:5000", true},
      {"http://127.200.3.4/", true},
      {"http://[::1]:9000/x", true},
      {"http://user:pw@127.0.0.1?x#y", true},
      {"http://evil@api.example.com@127.0.0.1", true},  // the host follows the last '@'
      {"http://127.0.0.1.example.com", false},
      {"http://128.0.0.1", false},
      {"http://localhost.example.com", false},
      {"http://[::2]", false},
      {"HTTP://localhost", false},  // the scheme is compared in lower case only
      {"ws://127.0.0.1", false},
      {"sorvel://local", false},
      {"", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(tc::is_loopback_http_url(url), loopback) << url;
}

TEST(OnDeviceTargets, SorvelCheck) {
  EXPECT_EQ(tc::sorvel_target_check("sorvel://local", "sorvel-omnilingual"), SorvelModel::omnilingual);
  EXPECT_EQ(tc::sorvel_target_check("sorvel://local///", "sorvel-parakeet-batch"), SorvelModel::parakeet_batch);
  EXPECT_EQ(tc::sorvel_target_check("http://127.0.0.1:7000", "sorvel-qwen3-large"), SorvelModel::qwen3_large);
  EXPECT_EQ(tc::sorvel_target_check("http://LocalHost/", "sorvel-qwen3-large"), SorvelModel::qwen3_large);
  // Not an engine model on the engine's own base URL: refused with the parser's text.
  EXPECT_EQ(tc::sorvel_target_check("sorvel://local/", "nova-3").error(),
            "sorvel_model_invalid: unsupported Sorvel model: nova-3");
  // Anything else is simply not a Sorvel session.
  EXPECT_EQ(tc::sorvel_target_check("https://api.deepgram.com", "nova-3"), std::nullopt);
  EXPECT_EQ(tc::sorvel_target_check("https://api.deepgram.com", "sorvel-omnilingual"), std::nullopt);
  EXPECT_EQ(tc::sorvel_target_check("http://127.0.0.1:7000", "nova-3"), std::nullopt);
  EXPECT_EQ(tc::sorvel_target_check("Sorvel://local", "sorvel-omnilingual"), std::nullopt);
}

TEST(OnDeviceTargets, AppleSpeechCheck) {
  EXPECT_EQ(tc::apple_speech_target_check("apple-speech://local", "apple-speech"), true);
  EXPECT_EQ(tc::apple_speech_target_check("apple-speech://local//", "apple-speech"), true);
  EXPECT_EQ(tc::apple_speech_target_check("apple-speech://local", "Apple-Speech").error(),
            "apple_speech_model_invalid: unsupported Apple Speech model: Apple-Speech");
  EXPECT_EQ(tc::apple_speech_target_check("https://api.example.com", "apple-speech"), false);
  EXPECT_EQ(tc::apple_speech_target_check("http://127.0.0.1", "apple-speech"), false);
}

}  // namespace
