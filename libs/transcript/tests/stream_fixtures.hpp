#pragma once
// Provider results for tests: tokens and "Results" responses built in one line.
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tessarin-interface/stream.hpp"
#include "transcript/ingest.hpp"

namespace transcript::testing {

namespace ti = tessarin_interface;

inline ti::StreamWord token(std::string word, double start, double end, std::optional<std::int32_t> speaker = {},
                            std::optional<std::string> punctuated = {}) {
  ti::StreamWord out;
  out.word = std::move(word);
  out.start = start;
  out.end = end;
  out.speaker = speaker;
  out.punctuated_word = std::move(punctuated);
  return out;
}

inline ti::StreamResponse results(std::vector<ti::StreamWord> words, std::string transcript, bool is_final,
                                  std::int32_t channel = 0) {
  ti::TranscriptResponse response;
  response.is_final = is_final;
  response.channel_index = {channel, 2};
  if (!words.empty()) {
    response.start = words.front().start;
    response.duration = words.back().end - words.front().start;
  }
  ti::StreamAlternatives alternative;
  alternative.transcript = std::move(transcript);
  alternative.words = std::move(words);
  response.channel.alternatives.push_back(std::move(alternative));
  return response;
}

// Words of `text` separated by blanks, each `step` seconds long from `start`; the hypothesis is the text.
inline ti::StreamResponse spoken(const std::string& text, double start, double step, bool is_final,
                                 std::int32_t channel = 0) {
  std::vector<ti::StreamWord> words;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto space = text.find(' ', at);
    const auto word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
    words.push_back(token(word, start, start + step));
    start += step;
    at = space == std::string::npos ? text.size() : space + 1;
  }
  return results(std::move(words), text, is_final, channel);
}

inline ti::TranscriptResponse& results_of(ti::StreamResponse& response) {
  return std::get<ti::TranscriptResponse>(response);
}

// A deterministic random source.
inline RandomSource seeded_random(std::uint64_t seed) {
  return [engine = std::mt19937_64(seed)]() mutable {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; i += 8) {
      const std::uint64_t value = engine();
      for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    return bytes;
  };
}

}  // namespace transcript::testing
