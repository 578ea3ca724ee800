#pragma once
// The client of the speech server program's control interface: `status` (GET <base>/status) and
// `init` (POST <base>/init), with the error kinds and their fixed texts. The base URL is used as it
// stands (paths are appended to it as text).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <am/am_model.hpp>
#include <am/responses.hpp>
#include <async/core.hpp>
#include <file/download.hpp>
#include <http/http.hpp>

namespace am {

// The prefix of the server vendor's API keys: two lower-case letters and an underscore.
inline constexpr std::string_view kApiKeyPrefix = "ax_";

class Error {
 public:
  enum class Kind { Io, Request, CrvnFile, Json, NoHomeDir, ServerError, InvalidApiKey, UnexpectedResponse, TarFileNotFound };
  struct Server {
    std::string status;
    std::string message;
  };

  static Error io(std::error_code code) { return Error(Kind::Io, code); }
  // The HTTP client's text, or a body that could not be decoded ("error decoding response body: ...").
  static Error request(std::string text) { return Error(Kind::Request, std::move(text)); }
  static Error file(file::FileDownloadError error) { return Error(Kind::CrvnFile, std::move(error)); }
  static Error json(std::string text) { return Error(Kind::Json, std::move(text)); }
  static Error server(std::string status, std::string message) {
    return Error(Kind::ServerError, Server{std::move(status), std::move(message)});
  }
  static Error of(Kind kind) { return Error(kind, std::monostate{}); }

  Kind kind() const { return kind_; }
  const Server* server_error() const { return std::get_if<Server>(&payload_); }
  // "Server returned error: <status> - <message>", "Invalid API key format: must start with 'ax_'",
  // "Unexpected response from server", "Tar file not found", "Could not find home directory", or the
  // wrapped error's own text.
  std::string to_string() const;
  // The kind's name with its payload: `ServerError { status: "timeout", message: "busy" }`.
  std::string debug_string() const;

 private:
  using Payload = std::variant<std::monostate, std::error_code, std::string, file::FileDownloadError, Server>;
  Error(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  Payload payload_;
};

// The body of the init request; members without a value are left out, never written as null.
struct InitRequest {
  std::string api_key;
  std::optional<std::string> model;
  std::optional<std::string> model_token;
  std::optional<std::string> download_base;
  std::optional<std::string> model_repo;
  std::optional<std::string> model_folder;
  std::optional<std::string> tokenizer_folder;
  std::optional<bool> fast_load;
  std::optional<std::string> fast_load_encoder_compute_units;
  std::optional<std::string> fast_load_decoder_compute_units;
  std::optional<bool> model_vad;
  std::optional<bool> verbose;
  std::optional<std::vector<std::string>> custom_vocabulary;
  std::optional<std::string> custom_vocabulary_model_folder;
};
constexpr auto json_schema(json::tag<InitRequest>) {
  using R = InitRequest;
  return json::record<R>(
      "InitRequest", json::field("apiKey", &R::api_key), json::field("model", &R::model).skip_if_none(),
      json::field("modelToken", &R::model_token).skip_if_none(),
      json::field("downloadBase", &R::download_base).skip_if_none(),
      json::field("modelRepo", &R::model_repo).skip_if_none(),
      json::field("modelFolder", &R::model_folder).skip_if_none(),
      json::field("tokenizerFolder", &R::tokenizer_folder).skip_if_none(),
      json::field("fastLoad", &R::fast_load).skip_if_none(),
      json::field("fastLoadEncoderComputeUnits", &R::fast_load_encoder_compute_units).skip_if_none(),
      json::field("fastLoadDecoderComputeUnits", &R::fast_load_decoder_compute_units).skip_if_none(),
      json::field("modelVad", &R::model_vad).skip_if_none(), json::field("verbose", &R::verbose).skip_if_none(),
      json::field("customVocabulary", &R::custom_vocabulary).skip_if_none(),
      json::field("customVocabularyModelFolder", &R::custom_vocabulary_model_folder).skip_if_none());
}

// "argmaxinc/parakeetkit-pro" for the parakeet models, "argmaxinc/whisperkit-pro" for whisper.
std::string_view am_model_repository(AmModel model);

// What the server is told to load for the model, from the models directory.
InitRequest init_request(const std::string& api_key, AmModel model, const std::filesystem::path& models_dir);

class AmClient {
 public:
  // `limits` bound each request (the HTTP client's defaults: no overall limit).
  explicit AmClient(std::string base_url, http::Limits limits = {}) : base_url_(std::move(base_url)), limits_(limits) {}
  const std::string& base_url() const { return base_url_; }

  // One status request, no retry.
  async::Task<std::expected<ServerStatus, Error>> status() const;
  // One init request: the key is checked first (InvalidApiKey, nothing sent); 200, 400 and 409 are
  // read as an InitResponse, whose "initializing" and "already_initialized" succeed and whose other
  // kinds are ServerError; any other status is UnexpectedResponse.
  async::Task<std::expected<InitResponse, Error>> init(const InitRequest& request) const;

 private:
  std::string base_url_;
  http::Limits limits_;
};

}  // namespace am
