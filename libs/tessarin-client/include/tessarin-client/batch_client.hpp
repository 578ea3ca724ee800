#pragma once
// A file transcription client: one provider adapter bound to a base URL, a key and the request
// parameters. A house-cloud or local proxy base is routed to the proxy with the provider named in
// the query ("provider=<id>"); the parameters' languages are de-duplicated.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <async/core.hpp>

#include "tessarin-client/adapter_kind.hpp"
#include "tessarin-client/error.hpp"
#include "tessarin-interface/batch.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client {

// What a file transcription adapter is: the provider id it announces to a proxy and its request.
using BatchTranscribeFile = async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> (*)(
    std::string api_base, std::string api_key, tessarin_interface::ListenParams params, std::filesystem::path file);
struct BatchAdapter {
  std::string_view provider_id;
  BatchTranscribeFile transcribe_file = nullptr;
};

// The provider id of each adapter's file transcription: its kind's id, "dalmeric" for the house cloud.
std::string_view batch_provider_id(AdapterKind kind);

// A loopback base (localhost, 127.0.0.1, 0.0.0.0, [::1]) whose path holds "/stt".
bool is_local_stt_proxy(std::string_view base_url);

// The parameters with each language once (see dedup_languages).
tessarin_interface::ListenParams normalize_languages(tessarin_interface::ListenParams params);

struct BatchClientBuilder {
  std::optional<std::string> api_base;
  std::optional<std::string> api_key;
  std::optional<tessarin_interface::ListenParams> params;
};

class BatchClient {
 public:
  const std::string& api_base() const { return api_base_; }
  const std::string& api_key() const { return api_key_; }
  const tessarin_interface::ListenParams& params() const { return params_; }
  // The adapter's request, its result unchanged: no retry, limit or log of its own.
  async::Task<std::expected<tessarin_interface::BatchResponse, SttClientError>> transcribe_file(
      std::filesystem::path file) const;

 private:
  friend std::expected<BatchClient, std::string> build_batch_client(BatchAdapter adapter, BatchClientBuilder builder);
  BatchAdapter adapter_;
  std::string api_base_;
  std::string api_key_;
  tessarin_interface::ListenParams params_;
};

// "api_base is required" without a base; a proxy base gains the provider pair, any other stays
// byte for byte; no key is the empty key; no parameters are the defaults (16 kHz, one channel).
std::expected<BatchClient, std::string> build_batch_client(BatchAdapter adapter, BatchClientBuilder builder);

}  // namespace tessarin_client
