#pragma once
// The `bedrock` plugin: `list_foundation_models {request}` lists the foundation models of the user's
// Amazon Bedrock account. The client is made by the first listing, from the AWS configuration as it is
// then, and kept for the rest of the run.
#include "bedrock-plugin/client.hpp"

#include <async/once_cell.hpp>
#include <host/plugin.hpp>

#include <functional>
#include <memory>

namespace bedrock_plugin {

struct BedrockOptions {
  std::function<AwsConfig()> load_config = [] { return load_aws_config(); };
  ClientLimits limits{};
};

struct BedrockState {
  std::shared_ptr<async::OnceCell<BedrockClient>> client = std::make_shared<async::OnceCell<BedrockClient>>();
  BedrockOptions options;
};

host::Plugin init_bedrock_plugin(BedrockOptions options = {});

// The listing, for back-end callers through the application handle.
async::Task<std::expected<ListFoundationModelsResponse, BedrockError>> list_foundation_models(
    host::AppHandle app, ListFoundationModelsRequest request);

}  // namespace bedrock_plugin
