// Language support answers, suggestions and documented codes.
#include "transcription-plugin/languages.hpp"

#include <tessarin-client/language_support.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>

namespace transcription_plugin {
namespace {

using Langs = std::vector<std::string>;

std::string answer(SupportMode mode, const std::string& provider, std::optional<std::string> model, const Langs& languages) {
  auto supported = is_supported_languages(mode, provider, model, languages);
  if (!supported) return supported.error();
  return *supported ? "true" : "false";
}

TEST(LanguagesTest, SpecialProvidersAndErrors) {
  struct Case {
    SupportMode mode;
    std::string provider;
    std::optional<std::string> model;
    Langs languages;
    std::string expected;
  };
  const auto live = SupportMode::live;
  const auto batch = SupportMode::batch;
  const std::vector<Case> cases = {
      {live, "custom", std::nullopt, {"english"}, "true"},
      {batch, "custom", std::nullopt, {"english"}, "unknown_language: Invalid language code: english"},
      {batch, "custom", std::nullopt, {"en"}, "true"},
      {live, "sorvel", std::nullopt, {}, "missing_model: sorvel"},
      {live, "sorvel", "nope", {}, "unsupported Sorvel model: nope"},
      {live, "sorvel", "sorvel-parakeet-batch", {"en"}, "false"},
      {batch, "sorvel", "sorvel-parakeet-batch", {"de", "en-GB"}, "true"},
      {batch, "sorvel", "sorvel-parakeet-batch", {"ja"}, "false"},
      {batch, "sorvel", "sorvel-qwen3-small", {"ja"}, "true"},
      {live, "apple-speech", std::nullopt, {}, "missing_model: apple-speech"},
      {live, "apple-speech", "apple-speech", {}, "false"},
      {batch, "apple-speech", "apple-speech", {}, "true"},
      {batch, "apple-speech", "apple-speech", {"en"}, "false"},
      {batch, "apple-speech", "other", {}, "unsupported Apple Speech model: other"},
      {live, "dalmeric", "whisper-large", {"en"}, "false"},
      {batch, "dalmeric", "cloud", {"ja"}, "true"},
      {batch, "corvane", std::nullopt, {"xh"}, "true"},
      {live, "nobody", std::nullopt, {"en"}, "unknown_provider: nobody"},
      {live, "deepgram", std::nullopt, {"en"}, "true"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer(c.mode, c.provider, c.model, c.languages), c.expected)
        << c.provider << " " << c.model.value_or("-") << " " << (c.mode == live ? "live" : "batch");
}

TEST(LanguagesTest, SuggestionsAreSupportingCandidatesRankedStably) {
  for (auto mode : {SupportMode::live, SupportMode::batch}) {
    auto english = suggest_providers_for_languages(mode, {"en"});
    ASSERT_TRUE(english);
    EXPECT_FALSE(english->empty());
    for (const auto& provider : *english) {
      EXPECT_EQ(answer(mode, provider, std::nullopt, {"en"}), "true") << provider;
      EXPECT_NE(provider, "corvane");
      EXPECT_NE(provider, "pyannote");
    }
    EXPECT_EQ(suggest_providers_for_languages(mode, {"en", "zz"}).error(), "unknown_language: Invalid language code: zz");
  }
  // Best level first; equal levels keep the candidate order.
  const std::vector<std::string> candidates = {"argmax", "soniox", "fireworks", "deepgram", "assemblyai", "openai",
                                               "gladia", "elevenlabs", "dashscope", "mistral", "meta", "xai",
                                               "nari", "smallestai", "wisprflow", "google_generative_ai"};
  const std::vector<tessarin_interface::Language> languages = {*tessarin_interface::parse_language_tag("de")};
  auto german = suggest_providers_for_languages(SupportMode::live, {"de"});
  ASSERT_TRUE(german);
  ASSERT_GT(german->size(), 2u);
  for (std::size_t i = 1; i < german->size(); ++i) {
    auto grade = [&](const std::string& id) {
      for (auto kind : tessarin_client::all_adapter_kinds())
        if (tessarin_client::adapter_kind_as_str(kind) == id)
          return tessarin_client::live_language_support(kind, languages, std::nullopt);
      return tessarin_client::kUnsupported;
    };
    const auto before = grade((*german)[i - 1]);
    const auto after = grade((*german)[i]);
    EXPECT_GE(before, after);
    if (before == after) {
      auto position = [&](const std::string& id) { return std::find(candidates.begin(), candidates.end(), id); };
      EXPECT_LT(position((*german)[i - 1]), position((*german)[i]));
    }
  }
}

TEST(LanguagesTest, DocumentedCodes) {
  const std::string golden =
      "af am ar as az ba be bg bn bo br bs ca cs cy da de el en es et eu fa ff fi fo fr ga gl gu ha he hi hr ht hu "
      "hy id ig is it ja jv ka kk km kn ko ku ky la lb lg ln lo lt lv mg mi mk ml mn mr ms mt my nb ne nl nn no ny "
      "oc or pa pl ps pt ro ru sa sd si sk sl sn so sq sr su sv sw ta te tg th tk tl tr tt uk ur uz vi wo xh yi yo "
      "zh zu";
  for (auto mode : {SupportMode::batch, SupportMode::live}) {
    std::ostringstream joined;
    for (const auto& code : list_documented_language_codes(mode)) joined << (joined.tellp() > 0 ? " " : "") << code;
    EXPECT_EQ(joined.str(), golden);
  }
}

}  // namespace
}  // namespace transcription_plugin
