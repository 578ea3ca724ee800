#pragma once
// The records of the model listing: the front end's filter, the answer and one listed model.
#include <json/schema.hpp>

#include <optional>
#include <string>
#include <vector>

namespace bedrock_plugin {

struct ListFoundationModelsRequest {
  std::optional<std::string> by_provider;
  std::optional<std::string> by_customization_type;
  std::optional<std::string> by_output_modality;
  std::optional<std::string> by_inference_type;
};
constexpr auto json_schema(json::tag<ListFoundationModelsRequest>) {
  using R = ListFoundationModelsRequest;
  return json::record<R>("ListFoundationModelsRequest", json::field("byProvider", &R::by_provider),
                         json::field("byCustomizationType", &R::by_customization_type),
                         json::field("byOutputModality", &R::by_output_modality),
                         json::field("byInferenceType", &R::by_inference_type));
}

struct FoundationModelSummary {
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::optional<std::string> provider_name;
  std::optional<std::vector<std::string>> input_modalities;
  std::optional<std::vector<std::string>> output_modalities;
  std::optional<bool> response_streaming_supported;
  std::optional<std::vector<std::string>> customizations_supported;
  std::optional<std::vector<std::string>> inference_types_supported;
  std::optional<std::string> model_arn;
};
constexpr auto json_schema(json::tag<FoundationModelSummary>) {
  using S = FoundationModelSummary;
  return json::record<S>("FoundationModelSummary", json::field("modelId", &S::model_id),
                         json::field("modelName", &S::model_name), json::field("providerName", &S::provider_name),
                         json::field("inputModalities", &S::input_modalities),
                         json::field("outputModalities", &S::output_modalities),
                         json::field("responseStreamingSupported", &S::response_streaming_supported),
                         json::field("customizationsSupported", &S::customizations_supported),
                         json::field("inferenceTypesSupported", &S::inference_types_supported),
                         json::field("modelArn", &S::model_arn));
}

struct ListFoundationModelsResponse {
  std::vector<FoundationModelSummary> model_summaries;
};
constexpr auto json_schema(json::tag<ListFoundationModelsResponse>) {
  return json::record<ListFoundationModelsResponse>("ListFoundationModelsResponse",
                                                    json::field("modelSummaries", &ListFoundationModelsResponse::model_summaries));
}

// A failed listing: "AWS SDK error: " and the kind's text.
struct BedrockError {
  enum class Kind { construction, timeout, dispatch, response, service };
  Kind kind;
  std::string to_string() const;
};

}  // namespace bedrock_plugin
