#include "settings-plugin/provider_addresses.hpp"

#include "settings-plugin/document.hpp"
#include "settings-plugin/plugin.hpp"

#include <algorithm>
#include <async/task.hpp>
#include <destinations/destinations.hpp>
#include <host/call.hpp>
#include <remote-hosts/remote_hosts.hpp>
#include <web-url/url.hpp>

namespace settings_plugin {
namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

bool is_provider_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Why `address` cannot be a provider's address for `setting`; nothing when it can.
std::optional<std::string> address_refusal(std::string_view setting, const std::string& address) {
  if (address.empty()) return std::nullopt;
  auto url = web_url::parse_url(address);
  if (!url || !web_url::authority_is_whole(*url) || web_url::url_host(*url).empty() || url->has_userinfo()) {
    return "the address must be a whole address, such as https://api.example.com/v1";
  }
  const auto scheme = url->scheme();
  const bool sockets = setting == destinations::kSttAddresses;
  if (scheme == "https" || scheme == "http" || (sockets && (scheme == "wss" || scheme == "ws"))) return std::nullopt;
  return sockets ? "the address must start with http://, https://, ws:// or wss://"
                 : "the address must start with http:// or https://";
}

std::string what_it_carries(std::string_view setting) {
  if (setting == destinations::kSttAddresses) return "your recordings";
  return "your notes, transcripts and chats";
}

nlohmann::json stored_settings(std::expected<nlohmann::json, SettingsError> loaded) {
  return loaded ? std::move(*loaded) : nlohmann::json::object();
}

// The region's change: a region on the shipped list, or none (the default).
std::expected<std::string, std::string> region_change(const std::string& region) {
  if (region.empty()) return region;
  const auto regions = destinations::bedrock_regions();
  if (std::find(regions.begin(), regions.end(), region) != regions.end()) return region;
  return std::unexpected("The Bedrock region was not changed: " + region +
                         " is not one of the regions Brevanto knows. Give another region's address in the Endpoint "
                         "field instead.");
}

}  // namespace

async::Task<std::expected<std::string, std::string>> set_provider_address(host::AppHandle app, host::AskUser ask,
                                                                           std::string setting, std::string provider,
                                                                           std::string address) {
  address = trimmed(address);
  StartupSnapshot snapshot = app.state<StartupSnapshot>();
  if (setting == destinations::kBedrockRegion) {
    auto region = region_change(address);
    if (!region) co_return std::unexpected(region.error());
    std::vector<std::string> path{"ai", std::string(destinations::kBedrockRegion)};
    auto written = co_await set_settings_value(std::move(snapshot), std::move(path), *region);
    if (!written) co_return std::unexpected("The Bedrock region was not saved: " + written.error().to_string());
    co_return *region;
  }
  if (setting != destinations::kSttAddresses && setting != destinations::kLlmAddresses) {
    co_return std::unexpected("There is no provider address setting called \"" + setting.substr(0, 40) + "\".");
  }
  if (!is_provider_id(provider)) co_return std::unexpected(std::string("The provider's address was not changed: no such provider."));
  const std::string name = destinations::provider_name(setting, provider);
  if (auto refused = address_refusal(setting, address)) {
    co_return std::unexpected("The " + name + " address was not changed: " + *refused + ".");
  }

  auto loading = load_settings(snapshot);
  const auto settings = stored_settings(co_await std::move(loading));
  const std::string in_use = destinations::confirmed_address(settings, setting, provider);
  nlohmann::json bare = nlohmann::json::object();
  const std::string shipped = destinations::confirmed_address(bare, setting, provider);
  const bool unchanged = !address.empty() && destinations::same_address(address, in_use);
  const bool needs_no_question = address.empty() || unchanged || (!shipped.empty() && destinations::same_address(address, shipped));
  if (!needs_no_question) {
    const std::string current = in_use.empty() ? std::string("the provider's own server") : in_use;
    host::UserQuestion question{
        .title = "Send " + name + " requests to a new server?",
        .message = "Brevanto's settings ask to send your " + name + " requests, with your " + name + " key and " +
                   what_it_carries(setting) + ", to\n  " + address + "\ninstead of\n  " + current +
                   "\nConfirm only if you entered this address yourself.",
        .confirm = "Use the new server",
        .decline = "Keep the current server",
    };
    auto asking = ask(std::move(question));
    const auto answer = co_await std::move(asking);
    if (answer != host::QuestionAnswer::approved) {
      co_return std::unexpected(host::unconfirmed_text(answer, host::asks_in_terminal(app),
                                                       "The " + name + " server address was not changed"));
    }
  }
  std::vector<std::string> path{"ai", setting, provider};
  auto written = co_await set_settings_value(std::move(snapshot), std::move(path), address);
  if (!written) co_return std::unexpected("The " + name + " address was not saved: " + written.error().to_string());
  co_return address;
}

async::Task<std::optional<std::string>> page_request_refusal(host::AppHandle app, std::string url) {
  auto loading = load(app);
  const auto settings = stored_settings(co_await std::move(loading));
  const destinations::PageRequestDestinations allowed(settings, *remote_hosts::remote_hosts());
  co_return allowed.refusal(url);
}

void add_provider_address_command(host::CommandTable& commands) {
  commands.add(
      "set_provider_address", {"setting", "provider", "address"},
      [](const host::Call& call, std::string setting, std::string provider,
         std::string address) -> host::Task<std::expected<std::string, std::string>> {
        auto app = call.app;
        auto ask = host::app_ask_user(app);
        co_return co_await set_provider_address(std::move(app), std::move(ask), std::move(setting), std::move(provider),
                                                std::move(address));
      },
      "Sets a provider's server address (`setting` stt_base_urls or llm_base_urls) or the Bedrock region "
      "(bedrock_region); an address other than the provider's own is set only once the user confirmed it "
      "outside the page. Answers the value stored.");
}

}  // namespace settings_plugin
