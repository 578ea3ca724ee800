#include <pyannote-local/types.hpp>

#include <algorithm>
#include <bit>

namespace pyannote_local {

SpeakerBounds speaker_bounds(std::optional<std::uint64_t> num_speakers, std::optional<std::uint64_t> min_speakers,
                             std::optional<std::uint64_t> max_speakers) {
  if (num_speakers) {
    const auto n = std::max<std::uint64_t>(*num_speakers, 1);
    return {n, n};
  }
  SpeakerBounds b;
  b.lower = std::max<std::uint64_t>(min_speakers.value_or(1), 1);
  if (max_speakers) b.upper = std::max(*max_speakers, b.lower);
  return b;
}

bool total_order_less(float a, float b) {
  auto key = [](float v) {
    auto i = std::bit_cast<std::int32_t>(v);
    return i ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(i >> 31) >> 1);
  };
  return key(a) < key(b);
}

bool total_order_less(double a, double b) {
  auto key = [](double v) {
    auto i = std::bit_cast<std::int64_t>(v);
    return i ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(i >> 63) >> 1);
  };
  return key(a) < key(b);
}

}  // namespace pyannote_local
