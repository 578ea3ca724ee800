#include "local-model/gguf.hpp"

namespace local_model {

const GgufDescriptor& descriptor(GgufLlmModel model) {
  static constexpr std::string_view kDeprecated = "Deprecated. Exists only for backward compatibility.";
  static constexpr GgufDescriptor kLlama{"Llama 3.2 3B Q4", kDeprecated, 2019377440, "llm.gguf",
                                         "/v0/lmstudio-community/Llama-3.2-3B-Instruct-GGUF/main/Llama-3.2-3B-Instruct-Q4_K_M.gguf",
                                         0xa8c25542};
  static constexpr GgufDescriptor kGemma{"Gemma 3 4B Q4", kDeprecated, 2489894016, "gemma-3-4b-it-Q4_K_M.gguf",
                                         "/v0/unsloth/gemma-3-4b-it-GGUF/gemma-3-4b-it-Q4_K_M.gguf", 0xa48eed53};
  static constexpr GgufDescriptor kHouse{"Brevanto LLM", "Experimental model trained by the Brevanto team.", 1107409056,
                                         "dalm-llm.gguf", "/v0/{publisher}/dalm-llm-sm/model_q4_k_m.gguf", 0xf0a516e8};
  switch (model) {
    case GgufLlmModel::Llama3p2_3bQ4: return kLlama;
    case GgufLlmModel::Gemma3_4bQ4: return kGemma;
    case GgufLlmModel::CorvaneLLM: return kHouse;
  }
  return kHouse;
}

std::string download_key(GgufLlmModel model) { return "llm:" + std::string(descriptor(model).file_name); }

std::array<ModelInfo, 3> supported_models() {
  std::array<ModelInfo, 3> out;
  for (std::size_t i = 0; i < 3; ++i) {
    GgufLlmModel model = kAllModels[2 - i];
    const auto& d = descriptor(model);
    out[i] = ModelInfo{model, std::string(d.name), std::string(d.description), d.size_bytes};
  }
  return out;
}

}  // namespace local_model
