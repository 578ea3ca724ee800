#pragma once
// How well each provider transcribes a set of languages with a model, live and in batch: a grade
// 0 to 4 (higher is better), 5 when not supported. Deepgram's model kinds and lists are here too.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessarin-client/adapter_kind.hpp"
#include "tessarin-interface/language.hpp"

namespace tessarin_client {

using Grade = std::uint8_t;
inline constexpr Grade kUnsupported = 5;
using Languages = std::span<const tessarin_interface::Language>;

// Left to right: 5 dominates, else the lowest grade counts.
Grade combine_grades(Grade so_far, Grade next);

Grade live_language_support(AdapterKind kind, Languages languages, const std::optional<std::string>& model);
Grade batch_language_support(AdapterKind kind, Languages languages, const std::optional<std::string>& model);
bool live_languages_supported(AdapterKind kind, Languages languages, const std::optional<std::string>& model);
bool batch_languages_supported(AdapterKind kind, Languages languages, const std::optional<std::string>& model);

std::optional<std::string> smallestai_model_name(const std::optional<std::string>& model);
std::optional<std::string> smallestai_language(bool batch, Languages languages);
std::optional<std::string> meta_language_name(const tessarin_interface::Language& language);
// Gladia's code of a language: the two-letter code, "jw" for Javanese.
std::string_view gladia_language_code(const tessarin_interface::Language& language);
// OpenAI's transcription models, by exact id; every other text (the empty one too) is `other`.
// "auto", "cloud" and no model mean the default model and are tested for before classifying.
enum class OpenAiTranscriptionModelKind : std::uint8_t {
  whisper_1,
  gpt_transcribe,
  gpt_4o_transcribe,
  gpt_4o_mini_transcribe,
  gpt_4o_mini_transcribe_dated,
  gpt_4o_transcribe_diarize,
  other,
};
OpenAiTranscriptionModelKind openai_transcribe_model_kind(std::string_view model);
// Whether an OpenAI transcription model allows streamed batch transcription: all but whisper-1 and
// the diarizing model.
bool model_is_default_or_supported(const std::optional<std::string>& model);
// A documented entry ("pt-BR", "jw", "cmn-Hans-CN") as its two-letter code: the part before the first
// "-" or "_", lower-cased, "jw" read as "jv"; none unless that is a known code.
std::optional<std::string> normalize_documented_code(std::string_view entry);
// The 110 base codes documented for live providers, ascending.
std::vector<std::string> documented_live_language_codes();

// True when the language's two-letter code is one of the Parakeet languages.
bool is_parakeet_language(const tessarin_interface::Language& language);

// ---- Deepgram

enum class DeepgramModelKind { nova_3, nova_3_medical, nova_2, nova_2_specialised, flux_general_en,
                               flux_general_multi, other };
DeepgramModelKind deepgram_model_kind(std::string_view model);
bool is_flux_model(std::string_view model);
// The model name the listen query sends for a kind ("nova-3", "nova-2-meeting", ...; other: "nova-3").
std::string_view deepgram_model_name(DeepgramModelKind kind);
// The exact-text list of a kind (empty for other).
std::span<const std::string_view> deepgram_kind_list(DeepgramModelKind kind);
bool in_nova3_multilingual_set(std::string_view base_code);
bool in_nova2_multilingual_set(std::string_view base_code);
bool in_deepgram_batch_fallback_list(std::string_view base_code);
std::vector<std::string_view> deepgram_documented_language_codes();  // 150 entries

Grade deepgram_language_grade(const tessarin_interface::Language& language);
Grade deepgram_live_language_support(Languages languages, DeepgramModelKind kind);
Grade deepgram_batch_language_support(Languages languages, DeepgramModelKind kind);
DeepgramModelKind deepgram_model_for_languages(Languages languages);

}  // namespace tessarin_client
