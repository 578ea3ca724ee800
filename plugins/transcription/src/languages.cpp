#include "transcription-plugin/languages.hpp"

#include "batch_language_sources.hpp"

#include <listener-core/root/live_mode.hpp>
#include <tessarin-client/adapter_kind.hpp>
#include <tessarin-client/language_support.hpp>
#include <tessarin-interface/language.hpp>

#include <algorithm>
#include <set>

namespace transcription_plugin {

namespace {

using tessarin_client::AdapterKind;
using tessarin_interface::Language;

std::expected<std::vector<Language>, std::string> read_languages(const std::vector<std::string>& texts) {
  std::vector<Language> out;
  for (const auto& text : texts) {
    auto parsed = tessarin_interface::parse_language_tag(text);
    if (!parsed) return std::unexpected("unknown_language: " + parsed.error().to_string());
    out.push_back(std::move(*parsed));
  }
  return out;
}

std::optional<AdapterKind> adapter_kind_from_id(std::string_view id) {
  for (auto kind : tessarin_client::all_adapter_kinds())
    if (tessarin_client::adapter_kind_as_str(kind) == id) return kind;
  return std::nullopt;
}

tessarin_client::Grade support_grade(SupportMode mode, AdapterKind kind, const std::vector<Language>& languages,
                                     const std::optional<std::string>& model) {
  return mode == SupportMode::live ? tessarin_client::live_language_support(kind, languages, model)
                                   : tessarin_client::batch_language_support(kind, languages, model);
}

std::expected<bool, std::string> from_table(SupportMode mode, const std::string& id,
                                             const std::vector<Language>& languages,
                                             const std::optional<std::string>& model) {
  auto kind = adapter_kind_from_id(id);
  if (!kind) return std::unexpected("unknown_provider: " + id);
  return support_grade(mode, *kind, languages, model) != tessarin_client::kUnsupported;
}

// The on-device engine in batch: every language for its models other than Parakeet, the Parakeet v3
// languages for those two.
std::expected<bool, std::string> sorvel_batch(const std::string& model, const std::vector<Language>& languages) {
  if (!listener_core::is_on_device_model(model)) return std::unexpected("unsupported Sorvel model: " + model);
  if (languages.empty() || !listener_core::is_on_device_parakeet_model(model)) return true;
  return std::all_of(languages.begin(), languages.end(), tessarin_interface::is_parakeet_v3_language);
}

std::expected<bool, std::string> apple_speech(SupportMode mode, const std::string& model,
                                              const std::vector<Language>& languages) {
  if (model != "apple-speech") return std::unexpected("unsupported Apple Speech model: " + model);
  return mode == SupportMode::batch && languages.empty();
}

bool names_local_engine(const std::string& model) {
  return listener_core::is_on_device_model(model) || model == "apple-speech" || model.starts_with("am-") ||
         model.starts_with("whisper-");
}

std::expected<bool, std::string> live_support(const std::string& provider, const std::optional<std::string>& model,
                                              const std::vector<std::string>& texts) {
  if (provider == "custom") return true;
  auto languages = read_languages(texts);
  if (!languages) return std::unexpected(languages.error());
  if (provider == "sorvel") {
    if (!model) return std::unexpected(std::string("missing_model: sorvel"));
    if (!listener_core::is_on_device_model(*model)) return std::unexpected("unsupported Sorvel model: " + *model);
    return false;
  }
  if (provider == "corvane" || provider == "dalmeric") {
    if (model && *model != "cloud" && names_local_engine(*model)) return false;
    return from_table(SupportMode::live, "corvane", *languages, model);
  }
  if (provider == "apple-speech") {
    if (!model) return std::unexpected(std::string("missing_model: apple-speech"));
    return apple_speech(SupportMode::live, *model, *languages);
  }
  return from_table(SupportMode::live, provider, *languages, model);
}

std::expected<bool, std::string> batch_support(const std::string& provider, const std::optional<std::string>& model,
                                               const std::vector<std::string>& texts) {
  auto languages = read_languages(texts);
  if (!languages) return std::unexpected(languages.error());
  if (provider == "custom") return true;
  if (provider == "sorvel") {
    if (!model) return std::unexpected(std::string("missing_model: sorvel"));
    return sorvel_batch(*model, *languages);
  }
  if (provider == "corvane" || provider == "dalmeric") {
    if (!model) return true;
    if (listener_core::is_on_device_model(*model)) return sorvel_batch(*model, *languages);
    if (*model == "apple-speech") return apple_speech(SupportMode::batch, *model, *languages);
    return true;
  }
  if (provider == "apple-speech") {
    if (!model) return std::unexpected(std::string("missing_model: apple-speech"));
    return apple_speech(SupportMode::batch, *model, *languages);
  }
  return from_table(SupportMode::batch, provider, *languages, model);
}

constexpr std::array kLiveCandidates{
    AdapterKind::argmax,     AdapterKind::soniox,   AdapterKind::fireworks, AdapterKind::deepgram,
    AdapterKind::assemblyai, AdapterKind::openai,   AdapterKind::gladia,    AdapterKind::elevenlabs,
    AdapterKind::dashscope,  AdapterKind::mistral,  AdapterKind::meta,      AdapterKind::xai,
    AdapterKind::nari,       AdapterKind::smallestai, AdapterKind::wisprflow, AdapterKind::google_generative_ai,
};
constexpr std::array kBatchCandidates{
    AdapterKind::argmax,       AdapterKind::soniox,       AdapterKind::fireworks,   AdapterKind::deepgram,
    AdapterKind::assemblyai,   AdapterKind::openai,       AdapterKind::openrouter,  AdapterKind::siliconflow,
    AdapterKind::zai,          AdapterKind::gladia,       AdapterKind::elevenlabs,  AdapterKind::dashscope,
    AdapterKind::mistral,      AdapterKind::meta,         AdapterKind::cohere,      AdapterKind::aws_transcribe,
    AdapterKind::azure_speech, AdapterKind::google_cloud, AdapterKind::google_generative_ai, AdapterKind::groq,
    AdapterKind::revai,        AdapterKind::speechmatics, AdapterKind::together,    AdapterKind::xai,
    AdapterKind::smallestai,   AdapterKind::wisprflow,
};

}  // namespace

std::expected<bool, std::string> is_supported_languages(SupportMode mode, const std::string& provider,
                                                        const std::optional<std::string>& model,
                                                        const std::vector<std::string>& languages) {
  return mode == SupportMode::live ? live_support(provider, model, languages) : batch_support(provider, model, languages);
}

std::expected<std::vector<std::string>, std::string> suggest_providers_for_languages(
    SupportMode mode, const std::vector<std::string>& texts) {
  auto languages = read_languages(texts);
  if (!languages) return std::unexpected(languages.error());
  std::vector<std::pair<tessarin_client::Grade, AdapterKind>> ranked;
  auto rank = [&](const auto& candidates) {
    for (auto kind : candidates) {
      const auto grade = support_grade(mode, kind, *languages, std::nullopt);
      if (grade != tessarin_client::kUnsupported) ranked.emplace_back(grade, kind);
    }
  };
  if (mode == SupportMode::live) rank(kLiveCandidates);
  else rank(kBatchCandidates);
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (const auto& [grade, kind] : ranked) out.emplace_back(tessarin_client::adapter_kind_as_str(kind));
  return out;
}

std::vector<std::string> list_documented_language_codes(SupportMode mode) {
  if (mode == SupportMode::live) return tessarin_client::documented_live_language_codes();
  namespace s = batch_sources;
  std::vector<std::string_view> entries(s::kWhisperCodes.begin(), s::kWhisperCodes.end());
  auto add = [&](const auto& list) { entries.insert(entries.end(), list.begin(), list.end()); };
  add(tessarin_client::deepgram_documented_language_codes());
  add(s::kList3);
  add(s::kList4);
  add(s::kList5);
  add(s::kSharedDocumentedCodes);
  add(s::kParakeetV3Codes);
  // The on-device engine's list: the Parakeet v3 codes, then the Whisper codes it serves.
  add(s::kParakeetV3Codes);
  for (auto code : s::kWhisperCodes) {
    if (code == "haw" || code == "ln") continue;
    entries.push_back(code == "jw" ? "jv" : code);
  }
  add(s::kList9);
  add(s::kRegionalCodes);
  add(s::kList11);
  std::set<std::string> codes;
  for (auto entry : entries)
    if (auto code = tessarin_client::normalize_documented_code(entry)) codes.insert(std::move(*code));
  return {codes.begin(), codes.end()};
}

}  // namespace transcription_plugin
