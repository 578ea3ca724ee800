#include "tessarin-client/language_support.hpp"

#include <gtest/gtest.h>

#include "tessarin-client/dashscope_task.hpp"

namespace tc = tessarin_client;
using tc::AdapterKind;
using K = tc::DeepgramModelKind;

namespace {

std::vector<tessarin_interface::Language> langs(std::initializer_list<std::string_view> tags) {
  std::vector<tessarin_interface::Language> out;
  for (auto tag : tags) out.push_back(tessarin_interface::parse_language(tag).value());
  return out;
}

struct GradeCase {
  AdapterKind kind;
  bool batch;
  std::initializer_list<std::string_view> tags;
  std::optional<std::string> model;
  int grade;
};

TEST(LanguageSupport, Grades) {
  const GradeCase cases[] = {
      {AdapterKind::soniox, false, {"ko", "ar"}, {}, 0},
      {AdapterKind::soniox, false, {"ko", "la"}, {}, 5},
      {AdapterKind::soniox, false, {"ko", "it-IT"}, {}, 4},
      {AdapterKind::cartesia, false, {"en-GB"}, {}, 0},
      {AdapterKind::cartesia, false, {"en", "fr"}, {}, 5},
      {AdapterKind::cartesia, true, {"jv"}, {}, 0},
      {AdapterKind::gladia, false, {"fr"}, "solaria-3", 5},
      {AdapterKind::gladia, false, {}, "solaria-3", 5},
      {AdapterKind::gladia, true, {"fr"}, "solaria-3", 0},
      {AdapterKind::gladia, true, {"fr", "de"}, "solaria-3", 5},
      {AdapterKind::gladia, true, {}, "solaria-3", 5},
      {AdapterKind::gladia, false, {"jv"}, {}, 0},
      {AdapterKind::nari, false, {"tl"}, {}, 0},
      {AdapterKind::nari, false, {"en"}, "qwen3-asr-max", 5},
      {AdapterKind::nari, false, {}, "other", 5},
      {AdapterKind::nari, true, {"en"}, {}, 5},
      {AdapterKind::corvane, false, {"de"}, "sorvel-parakeet-streaming", 0},
      {AdapterKind::corvane, false, {"ja"}, "sorvel-parakeet-streaming", 5},
      {AdapterKind::corvane, false, {"ja"}, "sorvel-x", 5},
      {AdapterKind::corvane, false, {"ja"}, "sorv", 0},
      {AdapterKind::corvane, true, {"ja"}, "sorvel-parakeet-batch", 5},
      {AdapterKind::argmax, false, {}, "parakeet-v3", 5},
      {AdapterKind::argmax, false, {"en", "de"}, {}, 5},
      {AdapterKind::argmax, false, {"de"}, "parakeet-tdt-v2", 5},
      {AdapterKind::argmax, false, {"de"}, "parakeet-tdt-v3", 0},
      {AdapterKind::google_generative_ai, false, {}, {}, 3},
      {AdapterKind::google_generative_ai, false, {"en", "am"}, {}, 1},
      {AdapterKind::google_generative_ai, false, {"en", "qu"}, {}, 0},
      {AdapterKind::elevenlabs, false, {"en", "ff"}, {}, 0},
      {AdapterKind::elevenlabs, false, {"en", "qu"}, {}, 5},
      {AdapterKind::assemblyai, false, {"en", "ja"}, {}, 3},
      {AdapterKind::assemblyai, false, {"ko"}, {}, 5},
      {AdapterKind::assemblyai, true, {"ko"}, {}, 0},
      {AdapterKind::smallestai, false, {}, "pulse-pro", 5},
      {AdapterKind::smallestai, false, {}, "whatever", 5},
      {AdapterKind::smallestai, true, {"en"}, "PULSE-PRO", 0},
      {AdapterKind::smallestai, true, {"de"}, "pulse-pro", 5},
      {AdapterKind::smallestai, false, {"hi", "bn"}, "PULSE", 0},
      {AdapterKind::meta, false, {"tl"}, {}, 0},
      {AdapterKind::meta, false, {"ru"}, {}, 5},
      {AdapterKind::mistral, true, {"nl"}, {}, 0},
      {AdapterKind::cohere, true, {"ar"}, "cohere-transcribe-arabic-07-2026", 0},
      {AdapterKind::cohere, true, {"de"}, "cohere-transcribe-arabic-07-2026", 5},
      {AdapterKind::cohere, true, {"de", "en"}, {}, 5},
      {AdapterKind::pyannote, true, {"de"}, {}, 0},
      {AdapterKind::pyannote, true, {"ja"}, "parakeet-tdt-0.6b-v3", 5},
      {AdapterKind::pyannote, true, {"ja"}, "faster-whisper-large-v3-turbo", 0},
      {AdapterKind::openrouter, false, {}, {}, 5},
      {AdapterKind::openrouter, true, {"qu"}, {}, 0},
      {AdapterKind::openai, false, {"qu"}, {}, 0},
      // Deepgram.
      {AdapterKind::deepgram, false, {"en-CA"}, {}, 4},
      {AdapterKind::deepgram, false, {"en", "de"}, "nova-3", 3},
      {AdapterKind::deepgram, false, {"en", "de"}, "nova-2", 3},
      {AdapterKind::deepgram, false, {"en", "th"}, "nova-3", 5},
      {AdapterKind::deepgram, false, {"en", "es"}, "flux-general-en", 5},
      {AdapterKind::deepgram, false, {"hi"}, "flux-general-multi", 1},
      {AdapterKind::deepgram, false, {"th"}, "flux-general-multi", 5},
      {AdapterKind::deepgram, true, {"th"}, "nova-3", 0},
      {AdapterKind::deepgram, true, {}, "flux-general-en", 5},
      {AdapterKind::deepgram, false, {}, {}, 0},
  };
  for (const auto& c : cases) {
    auto l = langs(c.tags);
    int got = c.batch ? tc::batch_language_support(c.kind, l, c.model) : tc::live_language_support(c.kind, l, c.model);
    EXPECT_EQ(got, c.grade) << tc::adapter_kind_as_str(c.kind) << (c.batch ? " batch " : " live ")
                            << c.model.value_or("-") << " " << (c.tags.size() ? *c.tags.begin() : "");
  }
}

TEST(LanguageSupport, NameTables) {
  EXPECT_EQ(tc::smallestai_language(false, langs({"en", "en"})), "en");
  EXPECT_EQ(tc::smallestai_language(false, langs({"en", "hi"})), "hi");
  EXPECT_EQ(tc::smallestai_language(false, langs({"hi", "bn"})), "north_indic");
  EXPECT_EQ(tc::smallestai_language(false, langs({"hi", "ta"})), std::nullopt);
  EXPECT_EQ(tc::smallestai_language(true, langs({"de", "fr"})), "multi-eu");
  EXPECT_EQ(tc::smallestai_model_name("Pulse"), "pulse");
  EXPECT_EQ(tc::smallestai_model_name(std::nullopt), "pulse");
  EXPECT_EQ(tc::meta_language_name(langs({"zh-TW"})[0]), "Mandarin Chinese");
  for (auto m : {std::optional<std::string>(), std::optional<std::string>("auto"), std::optional<std::string>("cloud"),
                 std::optional<std::string>("gpt-4o-transcribe"), std::optional<std::string>("unknown")}) {
    EXPECT_TRUE(tc::model_is_default_or_supported(m));
  }
  EXPECT_FALSE(tc::model_is_default_or_supported("whisper-1"));
  EXPECT_FALSE(tc::model_is_default_or_supported("gpt-4o-transcribe-diarize"));
}

TEST(LanguageSupport, DocumentedLiveCodesAreThe110) {
  const std::string expected =
      "af am ar as az ba be bg bn bo br bs ca cs cy da de el en es et eu fa ff fi fo fr ga gl gu ha he hi hr ht hu "
      "hy id ig is it ja jv ka kk km kn ko ku ky la lb lg ln lo lt lv mg mi mk ml mn mr ms mt my nb ne nl nn no ny "
      "oc or pa pl ps pt ro ru sa sd si sk sl sn so sq sr su sv sw ta te tg th tk tl tr tt uk ur uz vi wo xh yi yo zh zu";
  std::string got;
  for (const auto& code : tc::documented_live_language_codes()) got += (got.empty() ? "" : " ") + code;
  EXPECT_EQ(got, expected);
  EXPECT_EQ(tc::deepgram_documented_language_codes().size(), 150u);
}

TEST(DeepgramKinds, ModelIds) {
  EXPECT_EQ(tc::deepgram_model_kind("nova-2-meeting"), K::nova_2_specialised);
  EXPECT_EQ(tc::deepgram_model_kind("nova-3-general"), K::nova_3);
  EXPECT_EQ(tc::deepgram_model_kind("Nova-3"), K::other);
  EXPECT_TRUE(tc::is_flux_model("flux-general-en"));
  EXPECT_TRUE(tc::is_flux_model("flux-general-multi"));
  EXPECT_FALSE(tc::is_flux_model("flux-general"));
  EXPECT_EQ(tc::deepgram_model_for_languages(langs({"en-CA"})), K::nova_3_medical);
  EXPECT_EQ(tc::deepgram_model_for_languages(langs({"en", "es"})), K::nova_3);
  EXPECT_EQ(tc::deepgram_model_for_languages(langs({"en", "th"})), K::other);
}

TEST(DashscopeTask, ModelChoiceAndFrames) {
  EXPECT_TRUE(tc::is_dashscope_streaming_model("qwen-audio-3.1-asr-flash-streaming"));
  EXPECT_FALSE(tc::is_dashscope_streaming_model("qwen-audio-3.1-asr-flash-realtime"));
  EXPECT_FALSE(tc::is_dashscope_streaming_model("qwen-audio-3.1-flash-streaming"));
  tessarin_interface::ListenParams params;
  EXPECT_EQ(tc::dashscope_task_initial_message("T", params),
            R"({"header":{"action":"run-task","task_id":"T","streaming":"duplex"},"payload":{"task_group":"audio",)"
            R"("task":"asr","function":"recognition","model":"qwen-audio-3.1-asr-flash-streaming",)"
            R"("parameters":{"format":"pcm","sample_rate":16000},"input":{}}})");
  params.sample_rate = 0;
  params.model = "qwen-audio-3.1-asr-flash-realtime";
  EXPECT_NE(tc::dashscope_task_initial_message("T", params).find(R"("model":"qwen-audio-3.1-asr-flash-streaming","parameters":{"format":"pcm","sample_rate":16000})"),
            std::string::npos);
  params.sample_rate = 24000;
  params.model = "qwen-audio-2-asr-x-streaming";
  EXPECT_NE(tc::dashscope_task_initial_message("T", params).find(R"("model":"qwen-audio-2-asr-x-streaming","parameters":{"format":"pcm","sample_rate":24000})"),
            std::string::npos);
  EXPECT_EQ(tc::dashscope_task_finish_message("T"),
            R"({"header":{"action":"finish-task","task_id":"T","streaming":"duplex"},"payload":{"input":{}}})");
}

}  // namespace
