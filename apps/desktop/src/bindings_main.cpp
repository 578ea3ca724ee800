// Prints the TypeScript bindings of the application's commands and events, and the providers' shipped
// addresses the front end shows and uses while the user set none (libs/destinations holds the one list):
//   brevanto_bindings > apps/desktop/ui/src/bindings.ts
#include "app.hpp"

#include <async/runtime.hpp>
#include <destinations/destinations.hpp>
#include <host/typescript.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <span>
#include <string>

namespace {

async::Task<std::string> bindings() { co_return host::typescript_bindings(brevanto::app_builder().descriptors()); }

std::string ts_string(std::string_view text) { return nlohmann::json(text).dump(); }

// `export const <name> = { "<id>": "<address>", ... } as const;` of the providers that have an address.
std::string address_table(std::string_view name, std::span<const destinations::ShippedProvider> providers) {
  std::string text = "export const " + std::string(name) + " = {\n";
  for (const auto& provider : providers) {
    if (!provider.address.empty()) text += "  " + ts_string(provider.id) + ": " + ts_string(provider.address) + ",\n";
  }
  return text + "} as const;\n";
}

std::string shipped_addresses() {
  constexpr std::string_view kRegion = "\x1f";
  const auto endpoint = destinations::bedrock_runtime_endpoint(kRegion);
  const auto at = endpoint.find(kRegion);
  return "\n// Each provider's shipped address, used while the user set none of their own; generated from the back "
         "end's list.\n" +
         address_table("shippedSttAddresses", destinations::stt_providers()) +
         address_table("shippedLlmAddresses", destinations::llm_providers()) +
         "/** The Bedrock region used while the user set none. */\n"
         "export const shippedBedrockRegion = " + ts_string(destinations::bedrock_regions().front()) + ";\n" +
         "/** The Bedrock runtime endpoint of a region. */\n"
         "export function shippedBedrockEndpoint(region: string): string {\n"
         "  return " + ts_string(endpoint.substr(0, at)) + " + region + " + ts_string(endpoint.substr(at + kRegion.size())) +
         ";\n}\n";
}

}  // namespace

int main() {
  async::Runtime runtime;
  const auto text = runtime.block_on(bindings()) + shipped_addresses();
  std::fputs(text.c_str(), stdout);
  return 0;
}
