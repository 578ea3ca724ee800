#include "am/client.hpp"

#include <base/utf8.hpp>
#include <http/http.hpp>
#include <json/json.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace am {

namespace {

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

std::string path_text(const std::filesystem::path& path) { return base::to_valid_utf8(path.native()); }

template <class T>
std::expected<T, json::Error> read_body(std::string_view body) {
  return json::from_text<T>(body);
}

}  // namespace

std::string_view error_status_name(ErrorStatus status) {
  switch (status) {
    case ErrorStatus::Error: return "error";
    case ErrorStatus::Timeout: return "timeout";
    case ErrorStatus::AlreadyInitialized: return "already_initialized";
    case ErrorStatus::NotInitialized: return "not_initialized";
  }
  return "error";
}

std::string debug_string(const InitResponse& response) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, init::Initializing>)
          return fmt::format("Initializing {{ message: {}, model: {}, verbose: {} }}", quoted(value.message),
                             quoted(value.model), value.verbose);
        else if constexpr (std::is_same_v<T, init::Error>) return "Error { message: " + quoted(value.message) + " }";
        else if constexpr (std::is_same_v<T, init::Timeout>) return "Timeout { message: " + quoted(value.message) + " }";
        else if constexpr (std::is_same_v<T, init::AlreadyInitialized>)
          return "AlreadyInitialized { message: " + quoted(value.message) + " }";
        else return "NotInitialized { message: " + quoted(value.message) + " }";
      },
      response);
}

std::expected<ServerStatus, json::Error> read_server_status(std::string_view body) { return read_body<ServerStatus>(body); }
std::expected<ErrorResponse, json::Error> read_error_response(std::string_view body) { return read_body<ErrorResponse>(body); }
std::expected<InitResponse, json::Error> read_init_response(std::string_view body) { return read_body<InitResponse>(body); }

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::Io: return std::get<std::error_code>(payload_).message();
    case Kind::Request:
    case Kind::Json: return std::get<std::string>(payload_);
    case Kind::CrvnFile: return std::get<file::FileDownloadError>(payload_).to_string();
    case Kind::NoHomeDir: return "Could not find home directory";
    case Kind::ServerError: {
      const auto& server = std::get<Server>(payload_);
      return "Server returned error: " + server.status + " - " + server.message;
    }
    case Kind::InvalidApiKey: return "Invalid API key format: must start with '" + std::string(kApiKeyPrefix) + "'";
    case Kind::UnexpectedResponse: return "Unexpected response from server";
    case Kind::TarFileNotFound: return "Tar file not found";
  }
  return {};
}

std::string Error::debug_string() const {
  switch (kind_) {
    case Kind::Io: return "IO(" + quoted(to_string()) + ")";
    case Kind::Request: return "Request(" + quoted(to_string()) + ")";
    case Kind::CrvnFile: return "CrvnFile(" + quoted(to_string()) + ")";
    case Kind::Json: return "Json(" + quoted(to_string()) + ")";
    case Kind::NoHomeDir: return "NoHomeDir";
    case Kind::ServerError: {
      const auto& server = std::get<Server>(payload_);
      return "ServerError { status: " + quoted(server.status) + ", message: " + quoted(server.message) + " }";
    }
    case Kind::InvalidApiKey: return "InvalidApiKey";
    case Kind::UnexpectedResponse: return "UnexpectedResponse";
    case Kind::TarFileNotFound: return "TarFileNotFound";
  }
  return {};
}

std::string_view am_model_repository(AmModel model) {
  return model == AmModel::WhisperLargeV3 ? "argmaxinc/whisperkit-pro" : "argmaxinc/parakeetkit-pro";
}

InitRequest init_request(const std::string& api_key, AmModel model, const std::filesystem::path& models_dir) {
  InitRequest request;
  request.api_key = api_key;
  request.model = std::string(am_model_dir_name(model));
  request.model_repo = std::string(am_model_repository(model));
  request.model_folder = path_text(models_dir / am_model_dir_name(model));
  if (model == AmModel::ParakeetV2) {
    request.custom_vocabulary = std::vector<std::string>{};
    request.custom_vocabulary_model_folder = path_text(models_dir / "parakeet-tdt_ctc-110m");
  }
  return request;
}

async::Task<std::expected<ServerStatus, Error>> AmClient::status() const {
  http::Request request{.method = http::Method::get, .url = base_url_ + "/status"};
  request.limits = limits_;
  auto reply = co_await http::send(std::move(request));
  if (!reply) co_return std::unexpected(Error::request(reply.error().to_string()));
  if (reply->status >= 200 && reply->status <= 299) {
    auto status = read_server_status(reply->body);
    if (!status) co_return std::unexpected(Error::request("error decoding response body: " + status.error().to_string()));
    co_return std::move(*status);
  }
  auto refused = read_error_response(reply->body);
  if (!refused) co_return std::unexpected(Error::of(Error::Kind::UnexpectedResponse));
  co_return std::unexpected(Error::server(std::string(error_status_name(refused->status)), refused->message));
}

async::Task<std::expected<InitResponse, Error>> AmClient::init(const InitRequest& body) const {
  if (body.api_key.size() < kApiKeyPrefix.size() || !body.api_key.starts_with(kApiKeyPrefix))
    co_return std::unexpected(Error::of(Error::Kind::InvalidApiKey));
  http::Request request{.method = http::Method::post, .url = base_url_ + "/init"};
  request.limits = limits_;
  request.headers = {{"content-type", "application/json"}};
  request.body = json::to_text(body);
  auto reply = co_await http::send(std::move(request));
  if (!reply) co_return std::unexpected(Error::request(reply.error().to_string()));
  if (reply->status != 200 && reply->status != 400 && reply->status != 409)
    co_return std::unexpected(Error::of(Error::Kind::UnexpectedResponse));
  auto response = read_init_response(reply->body);
  if (!response) co_return std::unexpected(Error::request("error decoding response body: " + response.error().to_string()));
  auto failed = [](std::string status, const std::string& message) {
    return std::unexpected(Error::server(std::move(status), message));
  };
  if (const auto* e = std::get_if<init::Error>(&*response)) co_return failed("error", e->message);
  if (const auto* t = std::get_if<init::Timeout>(&*response)) co_return failed("timeout", t->message);
  if (const auto* n = std::get_if<init::NotInitialized>(&*response)) co_return failed("not_initialized", n->message);
  co_return std::move(*response);
}

}  // namespace am
