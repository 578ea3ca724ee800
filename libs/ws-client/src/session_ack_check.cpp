// Deciding on the first text frame of a provider that acknowledges its session.
#include <nlohmann/json.hpp>

#include "ws-client/session_ack.hpp"

namespace ws_client {
namespace {

const nlohmann::json* lookup(const nlohmann::json& value, std::string_view field) {
  if (!field.empty() && field.front() == '/') {
    try {
      const nlohmann::json::json_pointer pointer{std::string(field)};
      return value.contains(pointer) ? &value.at(pointer) : nullptr;
    } catch (const nlohmann::json::exception&) {
      return nullptr;
    }
  }
  if (!value.is_object()) return nullptr;
  auto it = value.find(std::string(field));
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

std::expected<void, WsClientError> check_session_ack(std::string_view text, std::string_view field,
                                                     std::string_view expected) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(WsClientError{WsClientError::ParseError{"invalid session acknowledgement"}});
  if (const auto* found = lookup(value, field); found && found->is_string() && found->get_ref<const std::string&>() == expected) {
    return {};
  }
  std::string code = "unexpected acknowledgement";
  if (const auto* error_code = lookup(value, "/error/code"); error_code && error_code->is_string()) {
    code = error_code->get<std::string>();
  }
  return std::unexpected(WsClientError{WsClientError::InvalidRequest{"session configuration rejected: " + code}});
}

}  // namespace ws_client
