#include "bedrock-plugin/plugin.hpp"

#include <host/call.hpp>
#include <host/schema_types.hpp>

#define BEDROCK_DESCRIBE_RECORD(T)                                                                            \
  template <>                                                                                                 \
  struct host::Describe<bedrock_plugin::T> {                                                                  \
    static host::TypeDesc describe(host::TypeRegistry& types) { return host::describe_record<bedrock_plugin::T>(types); } \
  };
BEDROCK_DESCRIBE_RECORD(ListFoundationModelsRequest)
BEDROCK_DESCRIBE_RECORD(FoundationModelSummary)
BEDROCK_DESCRIBE_RECORD(ListFoundationModelsResponse)
#undef BEDROCK_DESCRIBE_RECORD

namespace bedrock_plugin {

async::Task<std::expected<ListFoundationModelsResponse, BedrockError>> list_foundation_models(
    host::AppHandle app, ListFoundationModelsRequest request) {
  auto state = app.try_state<BedrockState>();
  if (!state) co_return std::unexpected(BedrockError{BedrockError::Kind::construction});
  auto make = [options = state->options]() -> async::Task<std::expected<BedrockClient, BedrockError>> {
    co_return BedrockClient(options.load_config(), options.limits);
  };
  auto client = co_await state->client->get_or_try_init(make);
  if (!client) co_return std::unexpected(client.error());
  const BedrockClient copy = **client;
  co_return co_await copy.list_foundation_models(std::move(request));
}

host::Plugin init_bedrock_plugin(BedrockOptions options) {
  host::Plugin plugin;
  plugin.name = "bedrock";
  plugin.setup = [options](host::AppHandle app) -> std::expected<void, host::Error> {
    app.manage(BedrockState{.options = options});
    return {};
  };
  plugin.commands.add(
      "list_foundation_models", {"request"},
      [](const host::Call& call, ListFoundationModelsRequest request)
          -> host::Task<std::expected<ListFoundationModelsResponse, std::string>> {
        auto listed = co_await list_foundation_models(call.app, std::move(request));
        if (!listed) co_return std::unexpected(listed.error().to_string());
        co_return std::move(*listed);
      },
      "The foundation models of the user's Amazon Bedrock account, filtered as asked.");
  return plugin;
}

}  // namespace bedrock_plugin
