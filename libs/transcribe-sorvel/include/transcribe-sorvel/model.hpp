#pragma once
// The Sorvel engine's five models: ids, display names and the repository aliases they are also known
// by, and the engine's error kinds with their display texts.
#include <array>
#include <expected>
#include <string>
#include <string_view>

#include <json/schema.hpp>

namespace transcribe_sorvel {

enum class SorvelModel { parakeet_streaming, parakeet_batch, omnilingual, qwen3_small, qwen3_large };

inline constexpr std::array<SorvelModel, 5> kAllSorvelModels = {
    SorvelModel::parakeet_streaming, SorvelModel::parakeet_batch, SorvelModel::omnilingual,
    SorvelModel::qwen3_small, SorvelModel::qwen3_large};

// "sorvel-parakeet-streaming", ...: the model's text form wherever it is written.
std::string_view sorvel_model_id(SorvelModel model);
// "Parakeet Streaming", ...
std::string_view sorvel_model_display_name(SorvelModel model);

// The publisher namespace of the engine's model repositories: a repository alias is
// "<namespace>/<repository name>", and no other namespace is accepted.
inline constexpr std::string_view kSorvelRepositoryNamespace = "sorvel";

// Written and read as the five ids only (the aliases are for `sorvel_model_from_id`).
constexpr auto json_schema(json::tag<SorvelModel>) {
  return json::string_enum<SorvelModel>({{"sorvel-parakeet-streaming", SorvelModel::parakeet_streaming},
                                         {"sorvel-parakeet-batch", SorvelModel::parakeet_batch},
                                         {"sorvel-omnilingual", SorvelModel::omnilingual},
                                         {"sorvel-qwen3-small", SorvelModel::qwen3_small},
                                         {"sorvel-qwen3-large", SorvelModel::qwen3_large}});
}

struct SorvelError {
  enum class Kind {
    UnsupportedModel,     // detail: the model id
    UnsupportedPlatform,
    OsVersionTooOld,      // model
    BridgeFailed,         // detail: the engine's message
    InvalidResponse,      // detail: the JSON reader's error text
    ModelDeletionFailed,  // detail: the file-system error's text
  };
  Kind kind = Kind::UnsupportedPlatform;
  std::string detail;
  SorvelModel model = SorvelModel::parakeet_streaming;

  static SorvelError unsupported_platform() { return {Kind::UnsupportedPlatform, {}, {}}; }
  bool operator==(const SorvelError&) const = default;

  // "unsupported Sorvel model: <id>", "Sorvel is only available on macOS Apple Silicon", ...
  std::string to_string() const;
};

// One of the five ids or one of the full repository aliases, exact and case-sensitive; anything else
// is `UnsupportedModel` carrying the text.
std::expected<SorvelModel, SorvelError> sorvel_model_from_id(std::string_view id);

}  // namespace transcribe_sorvel
