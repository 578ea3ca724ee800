#pragma once
// The speech server program's answers: to its init request (`InitResponse`, tagged by "status"), to
// its status request (`ServerStatus` with `DownloadProgress`) and a refused status request
// (`ErrorResponse`). Read strictly: unknown keys are skipped; a missing, repeated or ill-typed known
// field, or an unknown name, rejects the whole body.
//
// Not the plugin's own server status (local_stt_core::ServerStatus).
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <json/error.hpp>
#include <json/schema.hpp>

namespace am {

enum class ServerState { Ready, Initializing, Uninitialized, Unloaded };
constexpr auto json_schema(json::tag<ServerState>) {
  return json::string_enum<ServerState>({{"ready", ServerState::Ready},
                                         {"initializing", ServerState::Initializing},
                                         {"uninitialized", ServerState::Uninitialized},
                                         {"unloaded", ServerState::Unloaded}});
}

enum class ModelState { Unloading, Unloaded, Loading, Loaded, Prewarming, Prewarmed, Downloading, Downloaded };
constexpr auto json_schema(json::tag<ModelState>) {
  return json::string_enum<ModelState>({{"unloading", ModelState::Unloading},
                                        {"unloaded", ModelState::Unloaded},
                                        {"loading", ModelState::Loading},
                                        {"loaded", ModelState::Loaded},
                                        {"prewarming", ModelState::Prewarming},
                                        {"prewarmed", ModelState::Prewarmed},
                                        {"downloading", ModelState::Downloading},
                                        {"downloaded", ModelState::Downloaded}});
}

enum class ErrorStatus { Error, Timeout, AlreadyInitialized, NotInitialized };
constexpr auto json_schema(json::tag<ErrorStatus>) {
  return json::string_enum<ErrorStatus>({{"error", ErrorStatus::Error},
                                         {"timeout", ErrorStatus::Timeout},
                                         {"already_initialized", ErrorStatus::AlreadyInitialized},
                                         {"not_initialized", ErrorStatus::NotInitialized}});
}
// "error", "timeout", "already_initialized", "not_initialized".
std::string_view error_status_name(ErrorStatus status);

struct DownloadProgress {
  double progress_percentage = 0;
  bool is_downloading = false;
  bool operator==(const DownloadProgress&) const = default;
};
constexpr auto json_schema(json::tag<DownloadProgress>) {
  return json::record<DownloadProgress>("DownloadProgress",
                                        json::field("progressPercentage", &DownloadProgress::progress_percentage),
                                        json::field("isDownloading", &DownloadProgress::is_downloading));
}

struct ServerStatus {
  ServerState status = ServerState::Uninitialized;
  std::string model;
  std::string version;
  ModelState model_state = ModelState::Unloaded;
  bool verbose = false;
  std::optional<DownloadProgress> download_progress;
  std::optional<std::string> message;
  bool operator==(const ServerStatus&) const = default;
};
constexpr auto json_schema(json::tag<ServerStatus>) {
  using S = ServerStatus;
  return json::record<S>("ServerStatus", json::field("status", &S::status), json::field("model", &S::model),
                         json::field("version", &S::version), json::field("modelState", &S::model_state),
                         json::field("verbose", &S::verbose), json::field("downloadProgress", &S::download_progress),
                         json::field("message", &S::message));
}

struct ErrorResponse {
  ErrorStatus status = ErrorStatus::Error;
  std::string message;
  bool operator==(const ErrorResponse&) const = default;
};
constexpr auto json_schema(json::tag<ErrorResponse>) {
  return json::record<ErrorResponse>("ErrorResponse", json::field("status", &ErrorResponse::status),
                                     json::field("message", &ErrorResponse::message));
}

namespace init {
struct Initializing {
  std::string message;
  std::string model;
  bool verbose = false;
  bool operator==(const Initializing&) const = default;
};
constexpr auto json_schema(json::tag<Initializing>) {
  return json::record<Initializing>("variant InitResponse::Initializing", json::field("message", &Initializing::message),
                                    json::field("model", &Initializing::model),
                                    json::field("verbose", &Initializing::verbose));
}
#define AM_INIT_MESSAGE_CASE(Name)                                                                          \
  struct Name {                                                                                             \
    std::string message;                                                                                    \
    bool operator==(const Name&) const = default;                                                           \
  };                                                                                                        \
  constexpr auto json_schema(json::tag<Name>) {                                                             \
    return json::record<Name>("variant InitResponse::" #Name, json::field("message", &Name::message));      \
  }
AM_INIT_MESSAGE_CASE(Error)
AM_INIT_MESSAGE_CASE(Timeout)
AM_INIT_MESSAGE_CASE(AlreadyInitialized)
AM_INIT_MESSAGE_CASE(NotInitialized)
#undef AM_INIT_MESSAGE_CASE
}  // namespace init

struct InitResponse : std::variant<init::Initializing, init::Error, init::Timeout, init::AlreadyInitialized, init::NotInitialized> {
  using variant::variant;
};
constexpr auto json_schema(json::tag<InitResponse>) {
  return json::internally_tagged<InitResponse>(
                "InitResponse", "status", json::alternative<init::Initializing>("initializing"),
                json::alternative<init::Error>("error"), json::alternative<init::Timeout>("timeout"),
                json::alternative<init::AlreadyInitialized>("already_initialized"),
                json::alternative<init::NotInitialized>("not_initialized"))
      .with_variant_lengths();
}
// The debug form the log shows: "Initializing { message: \"..\", model: \"..\", verbose: false }".
std::string debug_string(const InitResponse& response);

// One JSON value, white space around it; the texts of libs/json, with line and column.
std::expected<ServerStatus, json::Error> read_server_status(std::string_view body);
std::expected<ErrorResponse, json::Error> read_error_response(std::string_view body);
std::expected<InitResponse, json::Error> read_init_response(std::string_view body);

}  // namespace am
