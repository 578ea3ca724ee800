// Which sessions can transcribe live.
#include <gtest/gtest.h>

#include "listener-core/root/live_mode.hpp"

namespace listener_core {
namespace {

using tessarin_interface::Language;
using tessarin_interface::LanguageCode;

TEST(LiveMode, EffectiveModeTable) {
  const std::vector<Language> english{Language{LanguageCode::en, {}, {}, {}}};
  struct Case {
    TranscriptionMode requested;
    const char* base_url;
    const char* model;
    bool live;
  };
  const std::vector<Case> cases{
      {TranscriptionMode::batch, "https://api.deepgram.com/v1", "nova-3", false},
      {TranscriptionMode::live, "https://api.deepgram.com/v1", "nova-3", true},
      {TranscriptionMode::live, "apple-speech://local/", "x", false},
      {TranscriptionMode::live, "sorvel://local//", "anything", false},
      {TranscriptionMode::live, "http://localhost:50060", "sorvel-parakeet-streaming", false},
      {TranscriptionMode::live, "https://127.8.0.1/v1", "sorvel/Parakeet-EOU-120M-CoreML-INT8", false},
      {TranscriptionMode::live, "http://[::1]:9000", "sorvel-qwen3-large", false},
      {TranscriptionMode::live, "https://api.openai.com/v1", "gpt-live-transcribe", true},
      {TranscriptionMode::live, "https://api.openai.com/v1", "whisper-1", false},
      {TranscriptionMode::live, "https://api.groq.com/openai/v1", "whisper-large-v3", false},
      {TranscriptionMode::live, "https://generativelanguage.googleapis.com", "models/gemini-transcribe-live", true},
      {TranscriptionMode::live, "https://generativelanguage.googleapis.com", "gemini-2.0-flash", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session_live_transcription_supported(c.requested, c.base_url, c.model, english), c.live)
        << c.base_url << " " << c.model;
  }
}

TEST(LiveMode, OnDeviceModelIds) {
  for (const char* id : {"sorvel-parakeet-streaming", "sorvel-parakeet-batch", "sorvel-omnilingual",
                         "sorvel-qwen3-small", "sorvel-qwen3-large", "sorvel/Parakeet-TDT-v3-CoreML-INT8-30s",
                         "sorvel/Qwen3-ASR-1.7B-MLX-8bit"}) {
    EXPECT_TRUE(is_on_device_model(id)) << id;
  }
  for (const char* id : {"", "sorvel", "Parakeet-TDT-v3-CoreML-INT8", "/Parakeet-TDT-v3-CoreML-INT8",
                         "a/b/Parakeet-TDT-v3-CoreML-INT8", "nova-3",
                         // only the engine's own publisher namespace names its repositories
                         "org/Parakeet-TDT-v3-CoreML-INT8-30s"}) {
    EXPECT_FALSE(is_on_device_model(id)) << id;
  }
  EXPECT_TRUE(is_on_device_streaming_model("sorvel/Parakeet-EOU-120M-CoreML-INT8"));
  EXPECT_FALSE(is_on_device_streaming_model("x/Parakeet-EOU-120M-CoreML-INT8"));
  EXPECT_TRUE(is_on_device_parakeet_model("sorvel/Parakeet-TDT-v3-CoreML-INT8"));
  EXPECT_FALSE(is_on_device_parakeet_model("sorvel-omnilingual"));
  EXPECT_FALSE(is_on_device_streaming_model("sorvel-parakeet-batch"));
}

TEST(LiveMode, WithoutAListenerEverySessionIsBatch) {
  SessionParams params;
  params.transcription_mode = TranscriptionMode::live;
  params.base_url = "https://api.deepgram.com/v1";
  params.model = "nova-3";
  params.languages = {Language{LanguageCode::en, {}, {}, {}}};
  EXPECT_EQ(effective_transcription_mode(params, false), TranscriptionMode::batch);
  EXPECT_EQ(effective_transcription_mode(params, true), TranscriptionMode::live);
}

}  // namespace
}  // namespace listener_core
