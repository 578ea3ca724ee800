#include "tessarin-client/on_device.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace tessarin_client {

namespace {

struct SorvelModelRow {
  SorvelModel model;
  std::string_view id;
  std::array<std::string_view, 2> repositories;  // empty: none
};

constexpr std::array<SorvelModelRow, 5> kSorvelModels = {{
    {SorvelModel::parakeet_streaming, "sorvel-parakeet-streaming", {"Parakeet-EOU-120M-CoreML-INT8", {}}},
    {SorvelModel::parakeet_batch, "sorvel-parakeet-batch",
     {"Parakeet-TDT-v3-CoreML-INT8-30s", "Parakeet-TDT-v3-CoreML-INT8"}},
    {SorvelModel::omnilingual, "sorvel-omnilingual", {"Omnilingual-ASR-CTC-300M-CoreML-INT8-10s", {}}},
    {SorvelModel::qwen3_small, "sorvel-qwen3-small", {"Qwen3-ASR-0.6B-MLX-4bit", {}}},
    {SorvelModel::qwen3_large, "sorvel-qwen3-large", {"Qwen3-ASR-1.7B-MLX-8bit", {}}},
}};

constexpr std::string_view kSorvelBaseUrl = "sorvel://local";
constexpr std::string_view kAppleSpeechBaseUrl = "apple-speech://local";
constexpr std::string_view kAppleSpeechModel = "apple-speech";

std::string_view without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return url;
}

// "<namespace>/<name>" for one of the row's repository names.
bool is_repository_id(std::string_view id, const SorvelModelRow& row) {
  if (!id.starts_with(kSorvelRepositoryNamespace)) return false;
  id.remove_prefix(kSorvelRepositoryNamespace.size());
  if (!id.starts_with('/')) return false;
  id.remove_prefix(1);
  for (auto name : row.repositories) {
    if (!name.empty() && id == name) return true;
  }
  return false;
}

bool is_localhost(std::string_view host) {
  constexpr std::string_view kLocalhost = "localhost";
  if (host.size() != kLocalhost.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i] >= 'A' && host[i] <= 'Z' ? static_cast<char>(host[i] - 'A' + 'a') : host[i];
    if (c != kLocalhost[i]) return false;
  }
  return true;
}

bool is_loopback_host(std::string_view host) {
  if (is_localhost(host)) return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

}  // namespace

std::string_view sorvel_model_id(SorvelModel model) {
  for (const auto& row : kSorvelModels) {
    if (row.model == model) return row.id;
  }
  return {};
}

std::expected<SorvelModel, std::string> sorvel_model_from_id(std::string_view id) {
  for (const auto& row : kSorvelModels) {
    if (id == row.id || is_repository_id(id, row)) return row.model;
  }
  return std::unexpected("unsupported Sorvel model: " + std::string(id));
}

std::expected<void, std::string> apple_speech_model_from_id(std::string_view id) {
  if (id == kAppleSpeechModel) return {};
  return std::unexpected("unsupported Apple Speech model: " + std::string(id));
}

bool is_loopback_http_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    authority.remove_prefix(1);
    host = authority.substr(0, authority.find(']'));
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return is_loopback_host(host);
}

std::optional<SorvelModel> sorvel_model_target(std::string_view base_url, std::string_view model) {
  auto parsed = sorvel_model_from_id(model);
  if (!parsed) return std::nullopt;
  if (without_trailing_slashes(base_url) == kSorvelBaseUrl || is_loopback_http_url(base_url)) return *parsed;
  return std::nullopt;
}

std::expected<std::optional<SorvelModel>, std::string> sorvel_target_check(std::string_view base_url,
                                                                           std::string_view model) {
  if (auto target = sorvel_model_target(base_url, model)) return target;
  if (without_trailing_slashes(base_url) == kSorvelBaseUrl) {
    return std::unexpected("sorvel_model_invalid: " + sorvel_model_from_id(model).error());
  }
  return std::nullopt;
}

std::expected<bool, std::string> apple_speech_target_check(std::string_view base_url, std::string_view model) {
  if (without_trailing_slashes(base_url) != kAppleSpeechBaseUrl) return false;
  if (auto parsed = apple_speech_model_from_id(model); !parsed) {
    return std::unexpected("apple_speech_model_invalid: " + parsed.error());
  }
  return true;
}

}  // namespace tessarin_client
