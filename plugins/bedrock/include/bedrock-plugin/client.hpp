#pragma once
// The Amazon Bedrock control-plane client: ListFoundationModels over HTTPS, signed with Signature
// Version 4 (or a bearer token), bounded in time and size. Keys, tokens and the Authorization header
// are never logged.
#include "bedrock-plugin/aws.hpp"
#include "bedrock-plugin/records.hpp"

#include <async/core.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace bedrock_plugin {

struct ClientLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  std::size_t max_response_bytes = 8 << 20;
};

class BedrockClient {
 public:
  explicit BedrockClient(AwsConfig config, ClientLimits limits = {}) : config_(std::move(config)), limits_(limits) {}

  async::Task<std::expected<ListFoundationModelsResponse, BedrockError>> list_foundation_models(
      ListFoundationModelsRequest request) const;

  const AwsConfig& config() const { return config_; }

 private:
  AwsConfig config_;
  ClientLimits limits_;
};

// The service's answer as the records give it; nullopt when it cannot be read.
std::optional<ListFoundationModelsResponse> parse_list_response(std::string_view body);

}  // namespace bedrock_plugin
