#pragma once
// Where a page's request may go: the one place that knows the destinations the user confirmed. A
// provider's shipped address needs no confirmation; an address of the user's own (the `ai` section of
// settings.json: `stt_base_urls`, `llm_base_urls`, `bedrock_region`) is set only by the back end once
// the user confirmed it outside the page, or was in settings.json, which is the user's own file. The
// product's sign-in service and cloud API (the remote hosts table) are reached at their paths; the
// analytics, update and model download hosts never through a page's request.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <remote-hosts/remote_hosts.hpp>

namespace destinations {

struct ShippedProvider {
  std::string_view id;
  std::string_view name;     // as the settings show it
  std::string_view address;  // the address used while the user set none
};

// The live and file transcription providers the settings offer, with their shipped addresses.
std::span<const ShippedProvider> stt_providers();
// The language model providers reached at an address ("openai"; "bedrock" by region, no address).
std::span<const ShippedProvider> llm_providers();
// The Bedrock regions on the shipped list; the first is the default.
std::span<const std::string_view> bedrock_regions();
std::string bedrock_runtime_endpoint(std::string_view region);

// The `ai` members that hold addresses, each a map provider id -> address but the region (text).
inline constexpr std::string_view kSttAddresses = "stt_base_urls";
inline constexpr std::string_view kLlmAddresses = "llm_base_urls";
inline constexpr std::string_view kBedrockRegion = "bedrock_region";
// Those members as "ai/<member>", for the settings members a page's save keeps as stored.
const std::vector<std::string>& address_settings_members();

// Whether two addresses are one: scheme and host compared without case, default ports dropped, white
// space around and trailing "/" ignored. Anything that is no absolute URL equals only its own text.
bool same_address(std::string_view a, std::string_view b);

// The name the settings show for a provider (its id when it is not on a shipped list).
std::string provider_name(std::string_view setting, std::string_view provider);

// The provider's address in force: the user's (settings' `ai.<member>.<provider>`, trimmed) when set,
// else the shipped one (empty when there is none).
std::string confirmed_address(const nlohmann::json& settings, std::string_view member, std::string_view provider);
// The Bedrock region in force: the settings' when on the shipped list, else the default.
std::string confirmed_bedrock_region(const nlohmann::json& settings);

// Which transcription provider `address` is the confirmed address of (the current provider first when
// several share it); none when it is no provider's. An empty `address` is no provider's.
std::optional<std::string> stt_provider_at(const nlohmann::json& settings, std::string_view address);
// Why a transcription run may not send `provider`'s recording and key to `address` (empty: the
// provider's own default, always allowed); nothing when it may.
std::optional<std::string> stt_address_refusal(const nlohmann::json& settings, std::string_view provider,
                                               std::string_view address);

// What a page's HTTP request may reach, read from the settings and the remote hosts table.
class PageRequestDestinations {
 public:
  PageRequestDestinations(const nlohmann::json& settings, const remote_hosts::RemoteHosts& hosts);
  // Nothing when `url` is at a confirmed destination (the same scheme, host and port, and a path at or
  // below the destination's); else the sentence that says why it was not sent.
  std::optional<std::string> refusal(std::string_view url) const;

 private:
  struct Prefix {
    std::string origin;  // scheme://host[:port], as web_url normalises it
    std::string path;    // without a trailing "/"; empty for the whole origin
  };
  static std::optional<Prefix> prefix_of(std::string_view address);
  std::vector<Prefix> allowed_;
  std::vector<Prefix> closed_;  // analytics, updates, model downloads: refused even below an allowed one
};

}  // namespace destinations
