#pragma once
// A generated meeting: the provider results of two channels talking for a given time, in the order
// a provider would send them (interim results as words arrive, finals per utterance, now and then a
// cloud hand-off and its correction). Deterministic for a seed. Used by the replay test and the
// benchmark.
#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tessarin-interface/stream.hpp"

namespace transcript::testing {

struct MeetingOptions {
  double seconds = 7200;
  std::uint64_t seed = 1;
  // false: the two channels take turns (a reply now and then starts before the other ends);
  // true: both channels talk on their own timelines, so they talk over each other all the time.
  bool cross_talk = false;
};

inline std::vector<tessarin_interface::StreamResponse> generate_meeting(const MeetingOptions& options) {
  namespace ti = tessarin_interface;
  static constexpr std::array<const char*, 24> kWords{
      "so", "we", "need", "the", "report", "by", "friday", "okay", "I", "think", "that's", "fine",
      "let's", "move", "on", "to", "budget", "numbers", "3.5", "percent", "e.g.", "Zoë", "naïve", "right"};
  static constexpr std::array<const char*, 6> kEndings{",", ".", "?", "!", "", ""};
  std::mt19937_64 random(options.seed);
  const auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
  const auto integer = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

  struct Timed {
    double at;
    std::size_t order;
    ti::StreamResponse response;
  };
  std::vector<Timed> timed;
  std::uint64_t next_job = 1;

  const auto make = [&](const std::vector<ti::StreamWord>& words, bool is_final, std::int32_t channel) {
    ti::TranscriptResponse response;
    response.is_final = is_final;
    response.speech_final = is_final;
    response.channel_index = {channel, 2};
    response.start = words.front().start;
    response.duration = words.back().end - words.front().start;
    ti::StreamAlternatives alternative;
    for (const auto& word : words) {
      if (!alternative.transcript.empty()) alternative.transcript += ' ';
      alternative.transcript += word.punctuated_word.value_or(word.word);
    }
    alternative.words = words;
    alternative.confidence = 0.9;
    response.channel.alternatives.push_back(std::move(alternative));
    return response;
  };

  // One utterance after another: the channel and the start of each.
  struct Turn {
    std::int32_t channel;
    double start;
  };
  std::array<double, 2> channel_free{0.4, 1.7};  // a channel's next utterance starts after its last
  double shared_end = 0.4;
  std::int32_t speaking = 0;
  const auto next_turn = [&]() -> Turn {
    if (options.cross_talk) {
      const std::int32_t channel = channel_free[0] <= channel_free[1] ? 0 : 1;
      return {channel, channel_free[static_cast<std::size_t>(channel)]};
    }
    if (integer(0, 9) < 7) speaking = 1 - speaking;
    const double start = integer(0, 6) == 0 ? shared_end - uniform(0.2, 1.5) : shared_end + uniform(0.2, 3.0);
    return {speaking, std::max(start, channel_free[static_cast<std::size_t>(speaking)])};
  };

  for (Turn turn = next_turn(); turn.start < options.seconds; turn = next_turn()) {
    {
      const std::int32_t channel = turn.channel;
      double t = turn.start;
      const int count = integer(3, 25);
      const std::int32_t speaker = channel == 0 ? 0 : integer(0, 1);
      std::vector<ti::StreamWord> words;
      for (int i = 0; i < count; ++i) {
        ti::StreamWord word;
        word.word = kWords[static_cast<std::size_t>(integer(0, kWords.size() - 1))];
        const std::string ending = kEndings[static_cast<std::size_t>(integer(0, kEndings.size() - 1))];
        if (!ending.empty() || i == 0) {
          std::string punctuated = word.word;
          if (i == 0 && punctuated[0] >= 'a' && punctuated[0] <= 'z') punctuated[0] = static_cast<char>(punctuated[0] - 32);
          word.punctuated_word = punctuated + ending;
        }
        word.start = t;
        t += uniform(0.15, 0.45);
        word.end = t;
        t += uniform(0.01, 0.08);
        word.confidence = 0.9;
        word.speaker = speaker;
        words.push_back(std::move(word));
      }
      // Interim results every few words; now and then the last word is still being extended.
      for (std::size_t upto = 2; upto < words.size(); upto += static_cast<std::size_t>(integer(2, 4))) {
        std::vector<ti::StreamWord> prefix(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(upto));
        auto& last = prefix.back();
        if (integer(0, 4) == 0 && last.word.size() > 3) {
          last.word.resize(last.word.size() - 2);
          last.punctuated_word.reset();
        }
        timed.push_back({prefix.back().end + 0.05, timed.size(), make(prefix, false, channel)});
      }
      // The finals: one or two results; every twentieth utterance handed off to a cloud job that
      // answers a few seconds later.
      const std::size_t split = integer(0, 2) == 0 ? words.size() / 2 : words.size();
      const bool cloud = integer(0, 19) == 0;
      for (std::size_t from = 0; from < words.size(); from = split > from ? split : words.size()) {
        const std::size_t to = split > from ? split : words.size();
        std::vector<ti::StreamWord> part(words.begin() + static_cast<std::ptrdiff_t>(from),
                                         words.begin() + static_cast<std::ptrdiff_t>(to));
        auto final_response = make(part, true, channel);
        if (cloud) {
          const std::uint64_t job = next_job++;
          auto& extra = final_response.metadata.extra.emplace();
          extra["cloud_handoff"] = true;
          extra["cloud_job_id"] = job;
          auto corrected = make(part, true, channel);
          auto& fix = corrected.metadata.extra.emplace();
          fix["cloud_corrected"] = true;
          fix["cloud_job_id"] = job;
          timed.push_back({part.back().end + 4.0, timed.size(), std::move(corrected)});
        }
        timed.push_back({part.back().end + 0.3, timed.size(), std::move(final_response)});
      }
      channel_free[static_cast<std::size_t>(channel)] = t + (options.cross_talk ? uniform(0.5, 6.0) : 0.0);
      shared_end = std::max(shared_end, t);
    }
  }
  std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
    return a.at != b.at ? a.at < b.at : a.order < b.order;
  });
  std::vector<ti::StreamResponse> out;
  out.reserve(timed.size());
  for (auto& entry : timed) out.push_back(std::move(entry.response));
  return out;
}

}  // namespace transcript::testing
