#pragma once
// The messages of the external speech server's actor, registered under "external_stt" while it runs.
#include <actor/reply_port.hpp>
#include <local-stt-core/server.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace local_stt_plugin {

inline constexpr std::string_view kExternalSttName = "external_stt";
inline constexpr std::string_view kSttSupervisorName = "stt_supervisor";

struct GetHealth {
  actor::ReplyPort<local_stt_core::ServerInfo> reply;
};
// The server program's output ended or failed: the actor fails, so that the supervisor restarts it.
struct ProcessTerminated {
  std::string text;
};
using ExternalSttMessage = std::variant<GetHealth, ProcessTerminated>;

}  // namespace local_stt_plugin
