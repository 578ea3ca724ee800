#pragma once
// The Deepgram-compatible listen URL (Deepgram itself and the local Argmax-style server): the API
// base, then the query in a fixed order from the listen parameters and the channel count.
#include <cstdint>
#include <optional>
#include <string_view>

#include "tessarin-client/url.hpp"
#include "tessarin-interface/listen_params.hpp"

namespace tessarin_client {

// The listen URL without query and the query pairs the base had; an unparsable or empty base
// logs "deepgram_invalid_api_base_using_default" and uses Deepgram's default "/v1" base.
struct ListenBase {
  Url url;
  QueryPairs query;
};
ListenBase deepgram_compat_api_base(std::string_view api_base);
// The same without a fallback: none when the base does not parse (a local server's base, where the
// recording and the key must never go to the cloud instead).
std::optional<ListenBase> parse_listen_base(std::string_view api_base);

void push_query_pair(QueryPairs& query, std::string_view key, std::string_view value);
void push_bool_query_pair(QueryPairs& query, std::string_view key, bool value);
// Rows model to vad_events and the custom query.
void deepgram_compat_base_params(QueryPairs& query, const tessarin_interface::ListenParams& params, std::uint8_t channels);
void deepgram_language_params(QueryPairs& query, const tessarin_interface::ListenParams& params, bool batch);
std::string deepgram_language_code(const tessarin_interface::ListenParams& params,
                                   const tessarin_interface::Language& language);
// "keyterm" (at most 50) or, for a nova-2 model, "keywords" (at most 99).
void deepgram_keyword_params(QueryPairs& query, const tessarin_interface::ListenParams& params);
// One "keyterm" per keyword, without limit.
void append_keyterms(QueryPairs& query, const tessarin_interface::ListenParams& params);
// Argmax's language step: ("language", code) then ("detect_language", "false") when languages were asked.
void argmax_language_params(QueryPairs& query, const tessarin_interface::ListenParams& params);

Url deepgram_compat_listen_url(std::string_view api_base, const tessarin_interface::ListenParams& params,
                               std::uint8_t channels);
// The local server's socket URL; an empty URL (which the request builder refuses) when the base
// does not parse: never Deepgram's host.
Url argmax_compat_listen_url(std::string_view api_base, const tessarin_interface::ListenParams& params,
                             std::uint8_t channels);
inline Url deepgram_build_ws_url(std::string_view base, const tessarin_interface::ListenParams& p, std::uint8_t ch) {
  return deepgram_compat_listen_url(base, p, ch);
}
inline Url argmax_build_ws_url(std::string_view base, const tessarin_interface::ListenParams& p, std::uint8_t ch) {
  return argmax_compat_listen_url(base, p, ch);
}

}  // namespace tessarin_client
