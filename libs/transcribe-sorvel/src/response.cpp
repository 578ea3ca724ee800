#include "transcribe-sorvel/response.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include <transcribe-speechanalyzer/response.hpp>

namespace transcribe_sorvel {

namespace ti = tessarin_interface;
namespace ts = transcribe_speechanalyzer;

namespace {

bool is_localhost(std::string_view host) {
  constexpr std::string_view kLocalhost = "localhost";
  if (host.size() != kLocalhost.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i] >= 'A' && host[i] <= 'Z' ? static_cast<char>(host[i] - 'A' + 'a') : host[i];
    if (c != kLocalhost[i]) return false;
  }
  return true;
}

bool is_loopback_host(std::string_view host) {
  if (is_localhost(host)) return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

ti::BatchWord word_of(std::string_view token, double start, double end, std::int32_t channel,
                      std::optional<std::uint64_t> speaker) {
  ti::BatchWord word;
  word.word = std::string(token);
  word.punctuated_word = word.word;
  word.start = start;
  word.end = end;
  word.confidence = 1.0;
  word.channel = channel;
  word.speaker = speaker;
  return word;
}

std::vector<ti::BatchWord> spread(const std::vector<std::string_view>& tokens, double start, double length,
                                  std::int32_t channel) {
  std::vector<ti::BatchWord> words;
  const double n = static_cast<double>(tokens.size());
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const double from = start + length * (static_cast<double>(k) / n);
    const double to = start + length * (static_cast<double>(k + 1) / n);
    words.push_back(word_of(tokens[k], from, to, channel, std::nullopt));
  }
  return words;
}

// A span's start, 0 when negative or NaN.
double window_start(double start) { return std::isnan(start) || start < 0 ? 0.0 : start; }
// A span's length, at least the shortest word (NaN counts as that).
double window_length(double length) {
  return std::isnan(length) || length < ts::kMinimumSeconds ? ts::kMinimumSeconds : length;
}

// IEEE-754 total order, for sorting turns.
bool total_less(double a, double b) {
  auto key = [](double x) {
    auto bits = std::bit_cast<std::int64_t>(x);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}

struct Placed {
  double start;
  double end;
  std::uint64_t speaker;
};

// The turns inside [w0, w1], clipped, ordered and without overlaps.
std::vector<Placed> speech_in_window(const std::vector<SpeechTurn>& turns, double w0, double w1) {
  std::vector<Placed> clipped;
  for (const auto& turn : turns) {
    const double s = std::isnan(turn.start) ? w0 : std::max(turn.start, w0);
    const double e = std::isnan(turn.end) ? w1 : std::min(turn.end, w1);
    if (e > s) clipped.push_back({s, e, turn.speaker});
  }
  std::stable_sort(clipped.begin(), clipped.end(), [](const Placed& a, const Placed& b) {
    if (total_less(a.start, b.start)) return true;
    if (total_less(b.start, a.start)) return false;
    if (total_less(a.end, b.end)) return true;
    if (total_less(b.end, a.end)) return false;
    return a.speaker < b.speaker;
  });
  std::vector<Placed> kept;
  double cursor = w0;
  for (const auto& turn : clipped) {
    const double s = std::max(turn.start, cursor);
    if (turn.end > s) {
      kept.push_back({s, turn.end, turn.speaker});
      cursor = turn.end;
    }
  }
  return kept;
}

struct TimelinePoint {
  double time;
  std::size_t turn;
};

// A position on the speech laid end to end, as a time in the turn that holds it.
TimelinePoint time_at(const std::vector<Placed>& turns, double position) {
  double r = position;
  for (std::size_t j = 0; j < turns.size(); ++j) {
    const double length = turns[j].end - turns[j].start;
    if (r <= length || j + 1 == turns.size()) {
      return {turns[j].start + (std::isnan(r) ? length : std::min(r, length)), j};
    }
    r -= length;
  }
  return {0, 0};  // no turns: never reached, callers check
}

}  // namespace

bool is_sorvel_base_url(std::string_view base_url) { return ts::without_trailing_slashes(base_url) == kSorvelBaseUrl; }

bool is_loopback_http_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    authority.remove_prefix(1);
    host = authority.substr(0, authority.find(']'));
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return is_loopback_host(host);
}

std::optional<SorvelModel> sorvel_model_for_base_url(std::string_view base_url, std::string_view model_id) {
  const auto model = sorvel_model_from_id(model_id);
  if (!model) return std::nullopt;
  if (is_sorvel_base_url(base_url) || is_loopback_http_url(base_url)) return *model;
  return std::nullopt;
}

ti::StreamMetadata sorvel_metadata(SorvelModel model) {
  auto metadata = ti::stream_metadata_default();
  metadata.model_info = {.name = std::string(sorvel_model_id(model)), .version = "0.0.9", .arch = "sorvel"};
  metadata.extra = ts::extra_with_started_unix_millis(ts::now_unix_millis());
  return metadata;
}

std::vector<ti::BatchWord> spread_tokens_evenly(std::string_view text, double start, double length,
                                                std::int32_t channel) {
  return spread(ts::white_space_tokens(text), start, length, channel);
}

std::vector<ti::BatchWord> align_tokens_to_speech(std::string_view text, double span_start, double span_length,
                                                  std::int32_t channel, const std::vector<SpeechTurn>& turns) {
  const auto tokens = ts::white_space_tokens(text);
  if (tokens.empty()) return {};
  const double n = static_cast<double>(tokens.size());
  const double w0 = window_start(span_start);
  const double length = window_length(span_length);
  const auto speech = speech_in_window(turns, w0, w0 + length);

  double total = 0;
  for (const auto& turn : speech) total += turn.end - turn.start;
  if (!(total > 0)) return spread(tokens, w0, std::min(kSecondsPerToken * n, length), channel);

  std::vector<ti::BatchWord> words;
  words.reserve(tokens.size());
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const double p0 = std::clamp(static_cast<double>(k) / n * total, 0.0, total);
    const double p1 = std::clamp(static_cast<double>(k + 1) / n * total, 0.0, total);
    const double pm = std::clamp((p0 + p1) / 2, 0.0, total);
    const double t0 = time_at(speech, p0).time;
    const double t1 = time_at(speech, p1).time;
    const auto middle = time_at(speech, pm);
    const double floor = speech[middle.turn].start;
    const double ceiling = speech[middle.turn].end;

    double start = std::min(std::max(t0, floor), ceiling);
    double end = std::max(std::min(t1, ceiling), std::min(start + ts::kMinimumSeconds, ceiling));
    if (!(start < end)) {
      start = std::max(middle.time - ts::kMinimumSeconds / 2, floor);
      end = std::min(middle.time + ts::kMinimumSeconds / 2, ceiling);
    }
    end = std::max(end, start + 0x1p-52);
    words.push_back(word_of(tokens[k], start, end, channel, speech[middle.turn].speaker));
  }
  return words;
}

ti::BatchResponse sorvel_batch_response(SorvelModel model, std::vector<SorvelChannelResult> channels) {
  if (channels.empty()) channels.push_back({.transcript = {}, .spans = {}, .turns = {}, .duration = ts::kMinimumSeconds});
  double total = ts::kMinimumSeconds;
  bool diarized = false;
  for (const auto& channel : channels) {
    total = ts::longer_duration(total, channel.duration);
    diarized = diarized || !channel.turns.empty();
  }

  ti::BatchResponse response;
  response.metadata = ts::batch_metadata_json(sorvel_metadata(model), total, channels.size(),
                                              diarized ? "diarized_speech" : "synthetic_text");
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const auto& channel = channels[i];
    const auto index = static_cast<std::int32_t>(i);
    ti::BatchAlternatives alternative{.transcript = ts::normalize_transcript_text(channel.transcript),
                                      .confidence = 1.0};
    if (channel.spans.empty()) {
      const auto tokens = ts::white_space_tokens(alternative.transcript);
      alternative.words = spread(tokens, 0.0, kSecondsPerToken * static_cast<double>(tokens.size()), index);
    }
    for (const auto& span : channel.spans) {
      std::vector<ti::BatchWord> words;
      if (!channel.turns.empty()) {
        words = align_tokens_to_speech(span.text, span.start, span.length, index, channel.turns);
      } else {
        const auto tokens = ts::white_space_tokens(span.text);
        const double length =
            std::min(kSecondsPerToken * static_cast<double>(tokens.size()), window_length(span.length));
        words = spread(tokens, window_start(span.start), length, index);
      }
      std::move(words.begin(), words.end(), std::back_inserter(alternative.words));
    }
    response.results.channels.push_back({.alternatives = {std::move(alternative)}});
  }
  return response;
}

}  // namespace transcribe_sorvel
