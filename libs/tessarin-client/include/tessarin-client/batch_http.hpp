#pragma once
// What every file-transcription adapter shares: sending a provider request with time limits (connect
// 10 s, 60 s without progress while bytes are due, 10 min for the answer to begin after the upload)
// and replies bounded to the largest plausible transcript (http::kSuccessBodyLimit), the mapping of
// its failures to SttClientError, and the reading of a BatchResponse document.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "http/checked.hpp"
#include "http/multipart.hpp"
#include "json/json.hpp"
#include "tessarin-client/adapter_kind.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"

namespace tessarin_client {

inline constexpr std::chrono::seconds kBatchIdleTimeout{60};
// A provider that answers only when it is done (a long recording) may stay silent after the upload;
// one that says nothing for 10 minutes (the usual limit of the providers' own gateways and client
// libraries) is not working on it, and the request fails rather than waiting for the run's deadline.
// Below the shortest deadline of a direct run (15 min), so it is what a silent provider meets.
inline constexpr std::chrono::seconds kBatchReplyHeadTimeout{600};

// Sends `request` with the batch limits. A failure before the reply's head is HttpMiddleware, after
// it Http; a status outside 200-299 is UnexpectedStatus with the bounded body text. Gives the body.
async::Task<std::expected<std::string, SttClientError>> send_batch_request(http::Request request);
// The same, with the 2xx status the body came with.
struct BatchReply {
  std::uint16_t status = 0;
  std::string body;
};
async::Task<std::expected<BatchReply, SttClientError>> send_batch_request_with_status(http::Request request);

// One provider JSON document of type T; a bad document is Http with the reader's text.
template <class T>
std::expected<T, SttClientError> read_provider_json(std::string_view body) {
  auto parsed = json::from_text<T>(body);
  if (!parsed) {
    return std::unexpected(
        SttClientError{SttClientError::Kind::Http, "error decoding response body: " + parsed.error().to_string()});
  }
  return std::move(*parsed);
}

// One BatchResponse document (the house cloud's and the local server's answers).
inline std::expected<tessarin_interface::BatchResponse, SttClientError> read_batch_response(std::string_view body) {
  return read_provider_json<tessarin_interface::BatchResponse>(body);
}

// Sends `request` with the batch limits and reads the reply as the provider's document (type T).
template <class T>
async::Task<std::expected<T, SttClientError>> send_and_read(http::Request request) {
  auto reply = co_await send_batch_request(std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return read_provider_json<T>(*reply);
}

// The same, the document turned into a batch response.
template <class T>
async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> transcribe_with(
    http::Request request, tessarin_interface::BatchResponse (*convert)(T)) {
  auto parsed = co_await send_and_read<T>(std::move(request));
  if (!parsed) co_return std::unexpected(std::move(parsed.error()));
  co_return convert(std::move(*parsed));
}

// A request to `url` carrying the key as a bearer token.
http::Request bearer_request(http::Method method, std::string url, const std::string& api_key);

// A file endpoint's URL: `path` appended (unless the base already ends with it) to the configured base,
// or, when that is empty, to https://<provider's default host><default_base_path>. A base that does not
// parse is AudioProcessing "invalid api_base: ..."; a default that does not parse panics with
// "invalid_default_<provider>_api_base".
std::expected<std::string, SttClientError> provider_batch_url(std::string_view api_base, CloudProvider provider,
                                                              std::string_view default_base_path, std::string_view path);
// The same rule over a whole default base URL; one that does not parse panics with `invariant`.
std::expected<std::string, SttClientError> batch_url(std::string_view api_base, std::string_view default_base,
                                                     std::string_view path, std::string_view invariant);

inline SttClientError audio_processing_error(std::string message) {
  return SttClientError{SttClientError::Kind::AudioProcessing, std::move(message)};
}

// The file streamed as a request body with its size; AudioProcessing "failed to open file: <why>" or
// "failed to inspect file: <why>" when it cannot be opened or its size read.
std::expected<http::FileBody, SttClientError> open_audio_file_body(const std::filesystem::path& path);

// The file as a streamed form part named by its last path component, or "audio.wav" when that is
// missing or not UTF-8; one that cannot be opened is AudioProcessing "failed to open file <path>: <why>".
std::expected<http::FilePart, SttClientError> named_audio_file_part(const std::filesystem::path& path);
// The upload name of that rule: the last path component, or "audio.wav".
std::string upload_file_name(const std::filesystem::path& path);
// AudioProcessing "failed to open file: <why>" or "failed to inspect file: <why>".
SttClientError file_body_error(const http::FileBodyError& error);

}  // namespace tessarin_client
