#pragma once
// The records that describe the local speech servers: which kind (`ServerType`), how it was last seen
// (`ServerStatus`) and what a caller needs to use it (`ServerInfo`). Only the external server is ever
// started (a program beside the executable); the internal kind exists in the records only.
//
// Not to be confused with the speech server program's own status reply (am::ServerStatus in libs/am).
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <json/schema.hpp>
#include <local-model/local_model.hpp>

namespace local_stt_core {

// In the order in which stopping every server visits them.
enum class ServerType { Internal, External };
inline constexpr std::array<ServerType, 2> kAllServerTypes = {ServerType::Internal, ServerType::External};

constexpr auto json_schema(json::tag<ServerType>) {
  return json::string_enum<ServerType>({{"internal", ServerType::Internal}, {"external", ServerType::External}});
}
// "internal" / "external": also the key of the type in `get_servers`' object.
std::string_view server_type_name(ServerType type);

enum class ServerStatus { Unreachable, Loading, Ready };
constexpr auto json_schema(json::tag<ServerStatus>) {
  return json::string_enum<ServerStatus>(
      {{"unreachable", ServerStatus::Unreachable}, {"loading", ServerStatus::Loading}, {"ready", ServerStatus::Ready}});
}

// Written with all four keys, snake_case, absent values as null.
struct ServerInfo {
  std::optional<std::string> url;
  ServerStatus status = ServerStatus::Unreachable;
  std::optional<local_model::LocalModel> model;
  std::optional<std::string> custom_model_path;
  bool operator==(const ServerInfo&) const = default;
};
constexpr auto json_schema(json::tag<ServerInfo>) {
  return json::record<ServerInfo>("ServerInfo", json::field("url", &ServerInfo::url),
                                  json::field("status", &ServerInfo::status), json::field("model", &ServerInfo::model),
                                  json::field("custom_model_path", &ServerInfo::custom_model_path));
}

// The record of a server that did not answer: no address, no model.
inline ServerInfo unreachable_server() { return ServerInfo{}; }

}  // namespace local_stt_core
