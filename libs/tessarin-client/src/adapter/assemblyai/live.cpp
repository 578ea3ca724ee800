#include "tessarin-client/adapter/assemblyai/live.hpp"

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "tessarin-client/auth.hpp"
#include "tessarin-client/live_frames.hpp"
#include "tessarin-client/provider_error.hpp"
#include "tessarin-client/provider_hosts.hpp"
#include "tessarin-client/speaker_hints.hpp"
#include "tessarin-client/text_words.hpp"

namespace tessarin_client::assemblyai {
namespace {

using namespace tessarin_interface;

constexpr std::string_view kLogTarget = "tessarin_client::adapter::assemblyai::live";
constexpr std::string_view kProvider = "assemblyai";

bool names_eu_region(std::string_view base) {
  return base.find(".eu.") != std::string_view::npos || base.ends_with("-eu");
}

std::expected<Url, UrlError> eu_ws_url(const ProviderHosts& hosts) {
  auto url = parse_url("wss://" + hosts.assemblyai_eu_streaming_host + hosts.of(CloudProvider::assemblyai).socket_path);
  if (!url) return std::unexpected(UrlError{"invalid_eu_ws_url"});
  return std::move(*url);
}

}  // namespace

Url AssemblyAILiveAdapter::build_ws_url(std::string_view tagged_base, const ListenParams& params, std::uint8_t) const {
  auto url = assemblyai_build_ws_url(tagged_base, params);
  return url ? std::move(*url) : Url();
}

std::expected<Url, UrlError> assemblyai_build_ws_url(std::string_view api_base, const ListenParams& params) {
  const auto hosts = provider_hosts();
  const auto& entry = hosts->of(CloudProvider::assemblyai);
  QueryPairs pairs;
  Url url;
  if (api_base.empty()) {
    auto start = default_ws_url(CloudProvider::assemblyai);
    if (!start) return std::unexpected(start.error());
    url = std::move(start->url);
  } else if (auto cloud = cloud_listen_url(api_base)) {
    url = std::move(cloud->url);
    pairs = std::move(cloud->query);
  } else {
    auto parsed = parse_url(api_base);
    if (!parsed) return std::unexpected(UrlError{"invalid_api_base"});
    if (names_eu_region(api_base) && matches_provider_domain(CloudProvider::assemblyai, url_host(*parsed))) {
      auto eu = eu_ws_url(*hosts);
      if (!eu) return eu;
      url = std::move(*eu);
    } else {
      pairs = query_pairs(*parsed);
      parsed->remove_query();
      const auto rest = parse_url(hosts->assemblyai_api_base);
      if (rest && url_host(*parsed) == url_host(*rest)) {
        parsed->set_host(entry.default_host);
        parsed->set_path(entry.socket_path);
      } else {
        append_url_path(*parsed, entry.socket_path.substr(1));
      }
      set_ws_scheme(*parsed);
      url = std::move(*parsed);
    }
  }
  pairs.emplace_back("sample_rate", std::to_string(params.sample_rate));
  pairs.emplace_back("encoding", "pcm_s16le");
  pairs.emplace_back("speech_model", std::string(kStreamingModel));
  if (params.languages.size() >= 2) pairs.emplace_back("language_detection", "true");
  if (params.custom_query) {
    if (auto it = params.custom_query->find("max_turn_silence"); it != params.custom_query->end()) {
      pairs.emplace_back("max_turn_silence", it->second);
    }
  }
  pairs.emplace_back("speaker_labels", "true");
  const auto explicit_count = params.max_speakers ? params.max_speakers : params.num_speakers;
  if (auto count = speaker_count_hint(params, explicit_count, "max_speakers")) {
    pairs.emplace_back("max_speakers", std::to_string(*count));
  }
  if (!params.keywords.empty()) {
    pairs.emplace_back("keyterms_prompt", nlohmann::json(params.keywords).dump(-1, ' ', false,
                                                                               nlohmann::json::error_handler_t::replace));
  }
  append_query_pairs(url, pairs);
  return url;
}

std::optional<HeaderPair> assemblyai_auth_header(const std::optional<std::string>& api_key) {
  if (!api_key) return std::nullopt;
  return default_auth_header(CloudProvider::assemblyai, *api_key);
}

ws_client::Message assemblyai_finalize_message() { return *finalize_message(AdapterKind::assemblyai); }

std::vector<StreamWord> assemblyai_turn_words(const std::vector<AssemblyAIWord>& words,
                                              std::optional<std::int32_t> speaker,
                                              const std::optional<std::string>& language) {
  std::vector<StreamWord> out;
  for (const auto& w : words) {
    if (!w.word_is_final) continue;
    StreamWord word;
    word.word = w.text;
    word.punctuated_word = w.text;
    word.start = static_cast<double>(w.start) / 1000.0;
    word.end = static_cast<double>(w.end) / 1000.0;
    word.confidence = w.confidence;
    word.speaker = speaker;
    word.language = language;
    out.push_back(std::move(word));
  }
  return out;
}

std::vector<std::string_view> assemblyai_word_texts(const std::vector<StreamWord>& words) {
  std::vector<std::string_view> texts;
  texts.reserve(words.size());
  for (const auto& w : words) texts.push_back(w.word);
  return texts;
}

std::optional<std::int32_t> assemblyai_speaker_index(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  const auto trimmed = base::trim_unicode_white_space(*label);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() == 7) {
    std::string lower(trimmed);
    for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "unknown") return std::nullopt;
  }
  const char first = trimmed.front();
  if (first >= 'A' && first <= 'Z') return first - 'A';
  if (first >= 'a' && first <= 'z') return first - 'a';
  return std::nullopt;
}

namespace {

std::vector<StreamResponse> turn_response(TurnMessage& turn) {
  base::log::debug(kLogTarget, "assemblyai_turn_received",
                   {{"transcript_chars", code_point_count(turn.transcript)},
                    {"utterance_chars", turn.utterance ? turn.utterance->size() : std::size_t{0}},
                    {"words_len", turn.words.size()},
                    {"turn_is_formatted", turn.turn_is_formatted},
                    {"end_of_turn", turn.end_of_turn}});
  if (turn.transcript.empty() && turn.words.empty()) return {};
  TranscriptResponse result;
  result.is_final = turn.turn_is_formatted || turn.end_of_turn;
  result.speech_final = turn.end_of_turn;
  auto words = assemblyai_turn_words(turn.words, assemblyai_speaker_index(turn.speaker_label), turn.language_code);
  if (!words.empty()) {
    result.start = words.front().start;
    result.duration = words.back().end - words.front().start;
  }
  std::string text;
  if (turn.turn_is_formatted) {
    text = std::move(turn.transcript);
  } else if (turn.utterance && !turn.utterance->empty()) {
    text = std::move(*turn.utterance);
  } else if (!turn.transcript.empty()) {
    text = std::move(turn.transcript);
  } else {
    for (auto piece : assemblyai_word_texts(words)) {
      if (!text.empty()) text += ' ';
      text.append(piece);
    }
  }
  std::vector<std::string> languages;
  if (turn.language_code) languages.push_back(*turn.language_code);
  result.channel.alternatives.push_back(
      StreamAlternatives{std::move(text), std::move(words), turn.end_of_turn_confidence, std::move(languages)});
  result.metadata = stream_metadata_default();
  result.channel_index = {0, 1};
  return {std::move(result)};
}

}  // namespace

std::vector<StreamResponse> assemblyai_parse_response(std::string_view text) {
  auto message = read_assemblyai_message(text);
  if (!message) {
    base::log::warn(kLogTarget, "assemblyai_json_parse_failed",
                    {{"error.type", "invalid_provider_payload"}, {"corvane.payload.size_bytes", text.size()}});
    return {};
  }
  struct Map {
    std::size_t frame_size;
    std::vector<StreamResponse> operator()(Begin& e) const {
      base::log::debug(kLogTarget, "assemblyai_session_began", {{"corvane.stt.provider_session.expires_at", e.expires_at}});
      return {};
    }
    std::vector<StreamResponse> operator()(TurnMessage& e) const { return turn_response(e); }
    std::vector<StreamResponse> operator()(Termination& e) const {
      base::log::debug(kLogTarget, "assemblyai_session_terminated",
                       {{"corvane.audio.duration_s", e.audio_duration_seconds},
                        {"corvane.stt.provider_session.duration_s", e.session_duration_seconds}});
      return {TerminalResponse{{}, {}, static_cast<double>(e.audio_duration_seconds), 1}};
    }
    std::vector<StreamResponse> operator()(Error& e) const {
      report_provider_error(kProvider, "provider_error", std::nullopt, e.error);
      return {ErrorResponse{std::nullopt, std::move(e.error), std::string(kProvider)}};
    }
    std::vector<StreamResponse> operator()(Unknown&) const {
      base::log::debug(kLogTarget, "assemblyai_unknown_message", {{"corvane.payload.size_bytes", frame_size}});
      return {};
    }
  };
  return std::visit(Map{text.size()}, static_cast<AssemblyAIMessage::variant&>(*message));
}

LiveConnectionParts assemblyai_connection_parts() {
  LiveConnectionParts parts;
  parts.adapter = std::make_shared<AssemblyAILiveAdapter>();
  parts.parse = assemblyai_parse_response;
  parts.audio = binary_audio_message;
  parts.finalize = stateless_finalize_fn(AdapterKind::assemblyai);
  return parts;
}

}  // namespace tessarin_client::assemblyai
