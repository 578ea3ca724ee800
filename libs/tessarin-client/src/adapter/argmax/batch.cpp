#include "tessarin-client/adapter/argmax/batch.hpp"

#include "tessarin-client/adapter/deepgram_batch.hpp"
#include "tessarin-client/batch_http.hpp"
#include "tessarin-client/deepgram_query.hpp"

namespace tessarin_client::argmax {

std::expected<Url, SttClientError> argmax_batch_url(std::string_view api_base,
                                                    const tessarin_interface::ListenParams& params,
                                                    std::uint32_t sample_rate) {
  auto listen = parse_listen_base(api_base);
  if (!listen) return std::unexpected(audio_processing_error("invalid api_base URL"));
  deepgram_batch::deepgram_batch_switches(listen->query, params);
  argmax_language_params(listen->query, params);
  append_keyterms(listen->query, params);
  push_query_pair(listen->query, "sample_rate", std::to_string(sample_rate));
  set_query_pairs(listen->url, listen->query);
  return std::move(listen->url);
}

}  // namespace tessarin_client::argmax
