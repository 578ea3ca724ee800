#include "transcribe-sorvel/model.hpp"

namespace transcribe_sorvel {

namespace {

struct SorvelModelRow {
  SorvelModel model;
  std::string_view id;
  std::string_view display_name;
  std::array<std::string_view, 2> repositories;  // empty: none
};

constexpr std::array<SorvelModelRow, 5> kSorvelModels = {{
    {SorvelModel::parakeet_streaming, "sorvel-parakeet-streaming", "Parakeet Streaming",
     {"Parakeet-EOU-120M-CoreML-INT8", {}}},
    {SorvelModel::parakeet_batch, "sorvel-parakeet-batch", "Parakeet Batch",
     {"Parakeet-TDT-v3-CoreML-INT8-30s", "Parakeet-TDT-v3-CoreML-INT8"}},
    {SorvelModel::omnilingual, "sorvel-omnilingual", "Omnilingual ASR", {"Omnilingual-ASR-CTC-300M-CoreML-INT8-10s", {}}},
    {SorvelModel::qwen3_small, "sorvel-qwen3-small", "Qwen3 ASR 0.6B", {"Qwen3-ASR-0.6B-MLX-4bit", {}}},
    {SorvelModel::qwen3_large, "sorvel-qwen3-large", "Qwen3 ASR 1.7B", {"Qwen3-ASR-1.7B-MLX-8bit", {}}},
}};

const SorvelModelRow& row_of(SorvelModel model) { return kSorvelModels[static_cast<std::size_t>(model)]; }

// "<namespace>/<name>" for one of the row's repository names.
bool is_repository_alias(std::string_view id, const SorvelModelRow& row) {
  if (!id.starts_with(kSorvelRepositoryNamespace)) return false;
  id.remove_prefix(kSorvelRepositoryNamespace.size());
  if (!id.starts_with('/')) return false;
  id.remove_prefix(1);
  for (auto name : row.repositories) {
    if (!name.empty() && id == name) return true;
  }
  return false;
}

}  // namespace

std::string_view sorvel_model_id(SorvelModel model) { return row_of(model).id; }
std::string_view sorvel_model_display_name(SorvelModel model) { return row_of(model).display_name; }

std::string SorvelError::to_string() const {
  switch (kind) {
    case Kind::UnsupportedModel:
      return "unsupported Sorvel model: " + detail;
    case Kind::UnsupportedPlatform:
      return "Sorvel is only available on macOS Apple Silicon";
    case Kind::OsVersionTooOld:
      return std::string(sorvel_model_display_name(model)) + " requires macOS 15 or newer.";
    case Kind::BridgeFailed:
      return "Sorvel bridge failed: " + detail;
    case Kind::InvalidResponse:
      return "failed to parse Sorvel bridge response: " + detail;
    case Kind::ModelDeletionFailed:
      return "failed to delete Sorvel model: " + detail;
  }
  return {};
}

std::expected<SorvelModel, SorvelError> sorvel_model_from_id(std::string_view id) {
  for (const auto& row : kSorvelModels) {
    if (id == row.id || is_repository_alias(id, row)) return row.model;
  }
  return std::unexpected(SorvelError{SorvelError::Kind::UnsupportedModel, std::string(id), {}});
}

}  // namespace transcribe_sorvel
