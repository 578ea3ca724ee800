#include "analytics/privacy.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace analytics {

namespace {

// Fixed for good: every anonymous identifier ever sent was made with it.
constexpr std::string_view kAnonymousIdTag = "brevanto-analytics-1";
static_assert(kAnonymousIdTag.size() == 20);

constexpr std::string_view kSensitiveNames[] = {
    "ip", "url", "name", "body", "text", "path", "email", "error", "title", "query", "health", "prompt",
    "address", "contact", "medical", "user_id", "team_id", "file_id", "note_id", "content", "message",
    "patient", "request", "speaker", "response", "condition", "diagnosis", "account_id", "session_id",
    "meeting_id", "transcript", "ip_address", "customer_id", "participant",
    // Secrets: a property of that name never leaves, whatever its value.
    "key", "token", "secret", "password", "passwd", "authorization", "cookie", "api_key", "access_token",
    "refresh_token"};
constexpr std::string_view kSensitiveSuffixes[] = {"_id", "_email", "_url", "_path",
                                                   "_key", "_token", "_secret", "_password"};

bool is_ascii_alnum(unsigned char c) { return std::isalnum(c) && c < 0x80; }

bool is_allowed_byte(unsigned char c) {
  return is_ascii_alnum(c) || std::string_view("-./:<>_{}").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_plain_token_byte(unsigned char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

}  // namespace

std::string anonymous_id(std::string_view kind, std::string_view value) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  const unsigned char zero = 0;
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(kAnonymousIdTag.data()), kAnonymousIdTag.size());
  crypto_hash_sha256_update(&state, &zero, 1);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(kind.data()), kind.size());
  crypto_hash_sha256_update(&state, &zero, 1);
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(value.data()), value.size());
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "anon_";
  id.reserve(5 + 2 * digest.size());
  for (unsigned char byte : digest) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0xf];
  }
  return id;
}

bool is_safe_text(std::string_view text) {
  if (text.empty() || text.size() > 96) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return is_allowed_byte(static_cast<unsigned char>(c)); }))
    return false;
  if (text.front() == '/' || text.find("..") != std::string_view::npos) return false;
  if (text.size() >= 32 &&
      std::all_of(text.begin(), text.end(), [](char c) { return is_plain_token_byte(static_cast<unsigned char>(c)); }))
    return false;
  return true;
}

std::string safe_event_name(std::string_view name) {
  if (name.size() <= 64 && is_safe_text(name)) return std::string(name);
  return "analytics_event";
}

bool is_sensitive_property(std::string_view name) {
  std::string lowered(name);
  for (auto& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (std::find(std::begin(kSensitiveNames), std::end(kSensitiveNames), lowered) != std::end(kSensitiveNames))
    return true;
  return std::any_of(std::begin(kSensitiveSuffixes), std::end(kSensitiveSuffixes),
                     [&](std::string_view suffix) { return std::string_view(lowered).ends_with(suffix); });
}

std::optional<nlohmann::json> filter_value(const nlohmann::json& value) {
  if (value.is_string()) {
    if (!is_safe_text(value.get_ref<const std::string&>())) return std::nullopt;
    return value;
  }
  if (value.is_array()) {
    nlohmann::json filtered = nlohmann::json::array();
    for (const auto& element : value) {
      auto kept = filter_value(element);
      if (!kept) return std::nullopt;  // one unsafe element drops the whole array
      filtered.push_back(std::move(*kept));
    }
    return filtered;
  }
  if (value.is_object()) {
    nlohmann::json filtered = nlohmann::json::object();
    for (const auto& [name, member] : value.items()) {
      if (is_sensitive_property(name)) continue;
      if (auto kept = filter_value(member)) filtered[name] = std::move(*kept);
    }
    return filtered;
  }
  return value;  // null, booleans, numbers
}

Properties filter_properties(const Properties& properties) {
  Properties filtered;
  for (const auto& [name, value] : properties) {
    if (is_sensitive_property(name)) continue;
    if (auto kept = filter_value(value)) filtered.emplace(name, std::move(*kept));
  }
  return filtered;
}

}  // namespace analytics
