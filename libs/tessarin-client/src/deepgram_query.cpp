#include "tessarin-client/deepgram_query.hpp"

#include <stdexcept>

#include "base/log.hpp"
#include "tessarin-client/endpoints.hpp"
#include "tessarin-client/language_support.hpp"
#include "tessarin-client/provider_hosts.hpp"

namespace tessarin_client {
namespace {

using tessarin_interface::Language;
using tessarin_interface::ListenParams;

std::string_view base(const Language& l) { return tessarin_interface::language_iso639_1_code(l.iso639); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool auto_model(const std::optional<std::string>& model) {
  return !model || model->empty() || *model == "cloud" || *model == "auto";
}

void write_query(Url& url, QueryPairs pairs) { set_query_pairs(url, pairs); }

}  // namespace

std::optional<ListenBase> parse_listen_base(std::string_view api_base) {
  auto url = parse_url(api_base);
  if (!url) return std::nullopt;
  ListenBase out{std::move(*url), {}};
  out.query = query_pairs(out.url);
  out.url.remove_query();
  append_url_path(out.url, "/listen");
  return out;
}

ListenBase deepgram_compat_api_base(std::string_view api_base) {
  if (auto listen = parse_listen_base(api_base)) return std::move(*listen);
  base::log::emit(base::log::Level::warn, "tessarin_client", "deepgram_invalid_api_base_using_default",
                  {{"error.type", "invalid_api_base"}});
  auto fallback = parse_listen_base("https://" + provider_hosts()->of(CloudProvider::deepgram).default_host + "/v1");
  if (!fallback) throw std::logic_error("invalid_default_api_base");
  return std::move(*fallback);
}

void push_query_pair(QueryPairs& query, std::string_view key, std::string_view value) {
  query.emplace_back(std::string(key), std::string(value));
}

void push_bool_query_pair(QueryPairs& query, std::string_view key, bool value) {
  push_query_pair(query, key, value ? "true" : "false");
}

void deepgram_compat_base_params(QueryPairs& query, const ListenParams& params, std::uint8_t channels) {
  const std::string model = auto_model(params.model)
                                ? std::string(deepgram_model_name(deepgram_model_for_languages(params.languages)))
                                : *params.model;
  push_query_pair(query, "model", model);
  push_query_pair(query, "channels", std::to_string(channels));
  push_query_pair(query, "sample_rate", std::to_string(params.sample_rate));
  push_query_pair(query, "encoding", "linear16");
  push_bool_query_pair(query, "diarize", true);
  push_bool_query_pair(query, "punctuate", true);
  push_bool_query_pair(query, "smart_format", true);
  push_bool_query_pair(query, "numerals", true);
  push_bool_query_pair(query, "filler_words", false);
  push_bool_query_pair(query, "mip_opt_out", true);
  push_bool_query_pair(query, "interim_results", true);
  push_bool_query_pair(query, "multichannel", channels >= 2);
  push_bool_query_pair(query, "vad_events", false);
  if (params.custom_query) {
    for (const auto& [key, value] : *params.custom_query) push_query_pair(query, key, value);
  }
}

std::string deepgram_language_code(const ListenParams& params, const Language& language) {
  if (!language.region) return std::string(base(language));
  DeepgramModelKind kind = params.model ? deepgram_model_kind(*params.model) : DeepgramModelKind::other;
  if (kind == DeepgramModelKind::other) kind = deepgram_model_for_languages(params.languages);
  if (kind == DeepgramModelKind::other) return std::string(base(language));
  const std::string code_region = std::string(base(language)) + "-" + *language.region;
  auto list = deepgram_kind_list(kind);
  return std::ranges::find(list, code_region) != list.end() ? code_region : std::string(base(language));
}

void deepgram_language_params(QueryPairs& query, const ListenParams& params, bool batch) {
  const auto& languages = params.languages;
  if (languages.empty()) {
    batch ? push_query_pair(query, "detect_language", "true") : push_query_pair(query, "language", "en");
    return;
  }
  if (languages.size() == 1) {
    push_query_pair(query, "language", deepgram_language_code(params, languages[0]));
    return;
  }
  auto all = [&](bool (*in_set)(std::string_view)) {
    return std::ranges::all_of(languages, [&](const Language& l) { return in_set(base(l)); });
  };
  if (!batch) {
    const std::string_view model = params.model ? std::string_view(*params.model) : std::string_view();
    bool (*set)(std::string_view) = contains(model, "nova-3")   ? in_nova3_multilingual_set
                                    : contains(model, "nova-2") ? in_nova2_multilingual_set
                                                                : nullptr;
    if (set && all(set)) {
      push_query_pair(query, "language", "multi");
    } else {
      push_query_pair(query, "language", deepgram_language_code(params, languages[0]));
    }
    return;
  }
  if (all(in_deepgram_batch_fallback_list)) {
    for (const auto& l : languages) push_query_pair(query, "detect_language", base(l));
  } else {
    push_query_pair(query, "detect_language", "true");
  }
}

void deepgram_keyword_params(QueryPairs& query, const ListenParams& params) {
  const bool nova2 = params.model && contains(*params.model, "nova-2");
  const std::size_t limit = nova2 ? 99 : 50;
  for (std::size_t i = 0; i < params.keywords.size() && i < limit; ++i) {
    push_query_pair(query, nova2 ? "keywords" : "keyterm", params.keywords[i]);
  }
}

void append_keyterms(QueryPairs& query, const ListenParams& params) {
  for (const auto& keyword : params.keywords) push_query_pair(query, "keyterm", keyword);
}

void argmax_language_params(QueryPairs& query, const ListenParams& params) {
  const std::string_view model = params.model ? std::string_view(*params.model) : std::string_view();
  std::string_view chosen = "en";
  if (contains(model, "parakeet") && contains(model, "v2")) {
    chosen = "en";
  } else if (contains(model, "parakeet") && contains(model, "v3")) {
    for (const auto& l : params.languages) {
      if (is_parakeet_language(l)) {
        chosen = base(l);
        break;
      }
    }
  } else if (!params.languages.empty()) {
    chosen = base(params.languages[0]);
  }
  push_query_pair(query, "language", chosen);
  if (!params.languages.empty()) push_query_pair(query, "detect_language", "false");
}

Url deepgram_compat_listen_url(std::string_view api_base, const ListenParams& params, std::uint8_t channels) {
  auto listen = deepgram_compat_api_base(api_base);
  deepgram_compat_base_params(listen.query, params, channels);
  deepgram_language_params(listen.query, params, false);
  deepgram_keyword_params(listen.query, params);
  write_query(listen.url, std::move(listen.query));
  set_ws_scheme(listen.url);
  return std::move(listen.url);
}

Url argmax_compat_listen_url(std::string_view api_base, const ListenParams& params, std::uint8_t channels) {
  auto listen = parse_listen_base(api_base);
  if (!listen) return Url();
  deepgram_compat_base_params(listen->query, params, channels);
  argmax_language_params(listen->query, params);
  append_keyterms(listen->query, params);
  write_query(listen->url, std::move(listen->query));
  set_ws_scheme(listen->url);
  return std::move(listen->url);
}

}  // namespace tessarin_client
