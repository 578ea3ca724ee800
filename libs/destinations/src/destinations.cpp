#include "destinations/destinations.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>
#include <web-url/url.hpp>

namespace destinations {
namespace {

constexpr std::array kSttProviders = {
    ShippedProvider{"deepgram", "Deepgram", "https://api.deepgram.com/v1"},
    ShippedProvider{"assemblyai", "AssemblyAI", "https://streaming.assemblyai.com"},
    ShippedProvider{"soniox", "Soniox", "https://stt-rt.soniox.com"},
    ShippedProvider{"gladia", "Gladia", "https://api.gladia.io"},
    ShippedProvider{"openai", "OpenAI", "https://api.openai.com/v1"},
    ShippedProvider{"elevenlabs", "ElevenLabs", "https://api.elevenlabs.io"},
};

constexpr std::array kLlmProviders = {
    ShippedProvider{"openai", "OpenAI", "https://api.openai.com/v1"},
    ShippedProvider{"bedrock", "Amazon Bedrock", ""},
};

constexpr std::array<std::string_view, 17> kBedrockRegions = {
    "us-east-1",      "us-east-2",      "us-west-2",    "ca-central-1",   "eu-west-1",    "eu-west-2",
    "eu-west-3",      "eu-central-1",   "eu-north-1",   "eu-south-1",     "ap-south-1",   "ap-northeast-1",
    "ap-northeast-2", "ap-northeast-3", "ap-southeast-1", "ap-southeast-2", "sa-east-1",
};

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// The address as compared: the normalised URL without trailing "/", or the trimmed text itself.
std::string comparable(std::string_view address) {
  const auto text = trimmed(address);
  auto url = web_url::parse_url(text);
  if (!url || !web_url::authority_is_whole(*url)) return std::string(without_trailing_slashes(text));
  url->normalize_path();
  url->remove_fragment();
  return std::string(without_trailing_slashes(url->buffer()));
}

std::span<const ShippedProvider> shipped_of(std::string_view member) {
  if (member == kSttAddresses) return stt_providers();
  if (member == kLlmAddresses) return llm_providers();
  return {};
}

const ShippedProvider* find_shipped(std::string_view member, std::string_view provider) {
  for (const auto& shipped : shipped_of(member)) {
    if (shipped.id == provider) return &shipped;
  }
  return nullptr;
}

// The settings' `ai.<member>.<provider>` text, trimmed; empty when absent or no text.
std::string stored_address(const nlohmann::json& settings, std::string_view member, std::string_view provider) {
  if (!settings.is_object()) return {};
  auto ai = settings.find("ai");
  if (ai == settings.end() || !ai->is_object()) return {};
  auto map = ai->find(std::string(member));
  if (map == ai->end() || !map->is_object()) return {};
  auto value = map->find(std::string(provider));
  if (value == map->end() || !value->is_string()) return {};
  return std::string(trimmed(value->get_ref<const std::string&>()));
}

std::string stored_text(const nlohmann::json& settings, std::string_view section, std::string_view member) {
  if (!settings.is_object()) return {};
  auto found = settings.find(std::string(section));
  if (found == settings.end() || !found->is_object()) return {};
  auto value = found->find(std::string(member));
  if (value == found->end() || !value->is_string()) return {};
  return std::string(trimmed(value->get_ref<const std::string&>()));
}

}  // namespace

std::span<const ShippedProvider> stt_providers() { return kSttProviders; }
std::span<const ShippedProvider> llm_providers() { return kLlmProviders; }
std::span<const std::string_view> bedrock_regions() { return kBedrockRegions; }

std::string bedrock_runtime_endpoint(std::string_view region) {
  return "https://bedrock-runtime." + std::string(region) + ".amazonaws.com";
}

const std::vector<std::string>& address_settings_members() {
  static const std::vector<std::string> members = {"ai/" + std::string(kSttAddresses), "ai/" + std::string(kLlmAddresses),
                                                   "ai/" + std::string(kBedrockRegion)};
  return members;
}

bool same_address(std::string_view a, std::string_view b) { return comparable(a) == comparable(b); }

std::string provider_name(std::string_view setting, std::string_view provider) {
  if (setting == kBedrockRegion) return "Amazon Bedrock";
  if (const auto* shipped = find_shipped(setting, provider)) return std::string(shipped->name);
  return std::string(provider);
}

std::string confirmed_address(const nlohmann::json& settings, std::string_view member, std::string_view provider) {
  auto stored = stored_address(settings, member, provider);
  if (!stored.empty()) return stored;
  if (const auto* shipped = find_shipped(member, provider)) return std::string(shipped->address);
  return {};
}

std::string confirmed_bedrock_region(const nlohmann::json& settings) {
  const auto region = stored_text(settings, "ai", kBedrockRegion);
  const auto regions = bedrock_regions();
  return std::find(regions.begin(), regions.end(), region) != regions.end() ? region : std::string(regions.front());
}

std::optional<std::string> stt_provider_at(const nlohmann::json& settings, std::string_view address) {
  if (trimmed(address).empty()) return std::nullopt;
  std::vector<std::string> candidates;
  if (auto current = stored_text(settings, "ai", "current_stt_provider"); !current.empty()) candidates.push_back(current);
  for (const auto& shipped : stt_providers()) candidates.emplace_back(shipped.id);
  if (settings.is_object() && settings.contains("ai") && settings["ai"].is_object()) {
    auto map = settings["ai"].find(std::string(kSttAddresses));
    if (map != settings["ai"].end() && map->is_object()) {
      for (const auto& [id, value] : map->items()) candidates.push_back(id);
    }
  }
  for (const auto& provider : candidates) {
    const auto confirmed = confirmed_address(settings, kSttAddresses, provider);
    if (!confirmed.empty() && same_address(confirmed, address)) return provider;
  }
  return std::nullopt;
}

std::optional<std::string> stt_address_refusal(const nlohmann::json& settings, std::string_view provider,
                                               std::string_view address) {
  if (trimmed(address).empty()) return std::nullopt;
  const auto confirmed = confirmed_address(settings, kSttAddresses, provider);
  if (!confirmed.empty() && same_address(confirmed, address)) return std::nullopt;
  return "Your recording and your " + provider_name(kSttAddresses, provider) +
         " key go only to the address set in Settings > Transcription; this one is not it, so nothing was sent.";
}

std::optional<PageRequestDestinations::Prefix> PageRequestDestinations::prefix_of(std::string_view address) {
  const auto text = trimmed(address);
  if (text.empty()) return std::nullopt;
  auto url = web_url::parse_url(text);
  if (!url || !web_url::authority_is_whole(*url) || url->has_userinfo()) return std::nullopt;
  if (url->scheme() != "https" && url->scheme() != "http") return std::nullopt;
  url->normalize_path();
  Prefix prefix;
  prefix.origin = std::string(url->scheme()) + "://" + web_url::url_host(*url);
  if (url->has_port()) prefix.origin += ":" + std::string(url->port());
  prefix.path = std::string(without_trailing_slashes(url->encoded_path()));
  return prefix;
}

PageRequestDestinations::PageRequestDestinations(const nlohmann::json& settings, const remote_hosts::RemoteHosts& hosts) {
  auto allow = [&](std::string_view address) {
    if (auto prefix = prefix_of(address)) allowed_.push_back(std::move(*prefix));
  };
  for (const auto& shipped : llm_providers()) allow(confirmed_address(settings, kLlmAddresses, shipped.id));
  for (const auto region : bedrock_regions()) allow(bedrock_runtime_endpoint(region));
  std::string sign_in(without_trailing_slashes(hosts.sign_in_base));
  allow(sign_in + "/token");
  allow(hosts.cloud_api_base);
  allow(stored_text(settings, "sync", "relay_url"));

  auto close = [&](std::string_view address) {
    if (auto prefix = prefix_of(address)) closed_.push_back(std::move(*prefix));
  };
  close(hosts.analytics_capture_url);
  for (const auto& endpoint : hosts.update_endpoints) close(endpoint);
  close(hosts.model_download_base);
}

std::optional<std::string> PageRequestDestinations::refusal(std::string_view url) const {
  const auto request = prefix_of(url);
  const std::string shown = request ? request->origin : std::string("this address");
  const std::string refused = "Brevanto sends a request only to a server you confirmed (your language model's and "
                              "transcription's addresses in Settings, the sign-in service and the cloud API); " +
                              shown + " is not one of them, so nothing was sent.";
  if (!request) return refused;
  auto below = [&](const Prefix& prefix) {
    if (prefix.origin != request->origin) return false;
    if (prefix.path.empty()) return true;
    const std::string& path = request->path;
    return path == prefix.path || (path.size() > prefix.path.size() && path.starts_with(prefix.path) &&
                                   path[prefix.path.size()] == '/');
  };
  if (std::any_of(closed_.begin(), closed_.end(), below)) return refused;
  if (std::any_of(allowed_.begin(), allowed_.end(), below)) return std::nullopt;
  return refused;
}

}  // namespace destinations
