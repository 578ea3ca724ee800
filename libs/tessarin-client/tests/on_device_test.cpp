#include "tessarin-client/on_device.hpp"

#include <gtest/gtest.h>

namespace {

namespace tc = tessarin_client;
using tc::SorvelModel;

// The model ids and URL tests themselves are the bridges' (libs/transcribe-sorvel); these are the
// session checks over them.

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
