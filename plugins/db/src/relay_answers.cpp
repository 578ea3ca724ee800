#include "relay_answers.hpp"

#include <json/read.hpp>
#include <nlohmann/json.hpp>

namespace db_plugin {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kEnrollments = "/sync/e2ee/device-enrollments";

// A route's answer as its reader takes it, written as JSON: an object names the members kept (each with
// its own shape), a list of one shape stands for a list of such items, 1 for a text, number, boolean or
// null kept as it is, and 0 for a member that carries the relay's token.
const Json& shape_of(PageRelayRoute route) {
  static const Json setup_record = Json::parse(R"({
    "mode": 1, "databaseId": 1, "token": 0, "workspaceId": 1,
    "workspaceProjection": {"accountUserId": 1, "personalWorkspaceId": 1, "workspaces": [{
      "id": 1, "ownerUserId": 1, "kind": 1, "name": 1, "membershipId": 1, "role": 1,
      "membershipCreatedAt": 1, "membershipUpdatedAt": 1, "createdAt": 1, "updatedAt": 1}]},
    "workspaceKeyGrants": [{"workspaceId": 1, "keyId": 1, "ephemeralPublicKey": 1, "nonce": 1, "ciphertext": 1,
                            "isActive": 1}],
    "e2eeWitness": {"endpoint": 1, "accessToken": 0}})");
  static const Json pending = Json::parse(R"([{"requestId": 1, "publicKey": 1, "createdAt": 1, "expiresAt": 1}])");
  static const Json enrollment = Json::parse(
      R"({"requestId": 1, "expiresAt": 1, "status": 1, "package": {"ephemeralPublicKey": 1, "nonce": 1, "ciphertext": 1}})");
  switch (route) {
    case PageRelayRoute::setup_record: return setup_record;
    case PageRelayRoute::pending_enrollments: return pending;
    case PageRelayRoute::enrollment: return enrollment;
  }
  return enrollment;
}

// `value` cut to `shape`. A value of another kind than its shape keeps its kind without its content (an
// object {} and a list [] where a text was expected, say), so that the page's reader refuses it as it
// would have refused the whole.
Json shaped(const Json& value, const Json& shape) {
  const auto emptied = [](const Json& other) { return other.is_object() ? Json::object() : Json::array(); };
  if (shape.is_number()) {
    if (shape == 0) return value.is_string() ? Json("") : Json(nullptr);
    return value.is_structured() ? emptied(value) : value;
  }
  if (shape.is_array()) {
    if (!value.is_array()) return value.is_structured() ? emptied(value) : value;
    Json items = Json::array();
    for (const auto& item : value) items.push_back(shaped(item, shape.front()));
    return items;
  }
  if (!value.is_object()) return value.is_structured() ? emptied(value) : value;
  Json members = Json::object();
  for (const auto& [name, member] : shape.items())
    if (const auto found = value.find(name); found != value.end()) members[name] = shaped(*found, member);
  return members;
}

// A request's id as the relay makes it: a UUID, 36 characters of hex digits and four "-" (8-4-4-4-12).
bool request_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
    const char c = text[at];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return false;
  }
  return true;
}

}  // namespace

std::expected<PageRelayRoute, std::string> page_relay_route(std::string_view method, std::string_view path) {
  const bool get = method == "GET";
  const bool post = method == "POST";
  if (get && path == "/sync/config") return PageRelayRoute::setup_record;
  if (path.starts_with(kEnrollments)) {
    const auto rest = path.substr(kEnrollments.size());
    if (get && rest == "?status=pending") return PageRelayRoute::pending_enrollments;
    if (post && rest.empty()) return PageRelayRoute::enrollment;
    // The path as it is sent: the route's own names and one request id, nothing else.
    if (rest.starts_with('/')) {
      auto request = rest.substr(1);
      if (get && request_id(request)) return PageRelayRoute::enrollment;
      if (post && request.ends_with("/consume") && request_id(request.substr(0, request.size() - 8)))
        return PageRelayRoute::enrollment;
    }
  }
  return std::unexpected(std::string(
      "Brevanto asks the relay only for its set-up record and for the enrollment requests of your computers."));
}

std::expected<std::string, std::string> page_relay_answer(PageRelayRoute route, std::uint32_t status,
                                                          std::string_view body) {
  if (status < 200 || status > 299) return std::string();
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::string();
  auto value = json::from_text<Json>(body);
  if (!value) return std::unexpected(std::string("The relay's answer could not be read: it is not JSON."));
  return shaped(*value, shape_of(route)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace db_plugin
