#include "mp3/encoder.hpp"

#include <lame/lame.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <string>

namespace mp3 {
namespace {

std::string status_name(int status, bool after_encode) {
  if (after_encode) {
    switch (status) {
      case -1: return "BufferTooSmall";
      case -2: return "NoMem";
      case -3: return "InvalidState";
      case -4: return "PsychoAcoustic";
    }
  } else {
    switch (status) {
      case -1: return "Generic";
      case -10: return "NoMem";
      case -11: return "BadBRate";
      case -12: return "BadSampleFreq";
      case -13: return "InternalError";
    }
  }
  return "Other(" + std::to_string(status) + ")";
}

}  // namespace

std::int16_t f32_to_i16(float sample) {
  float x = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  x = std::clamp(x, -32768.0f, 32767.0f);
  if (std::isnan(x)) return 0;
  return static_cast<std::int16_t>(x);
}

struct Mp3Encoder::Lame {
  lame_global_flags* flags = nullptr;
  ~Lame() {
    if (flags) lame_close(flags);
  }
};

Mp3Encoder::Mp3Encoder(std::unique_ptr<Lame> lame, int channels) : lame_(std::move(lame)), channels_(channels) {}
Mp3Encoder::Mp3Encoder(Mp3Encoder&&) noexcept = default;
Mp3Encoder& Mp3Encoder::operator=(Mp3Encoder&&) noexcept = default;
Mp3Encoder::~Mp3Encoder() = default;

int Mp3Encoder::frame_samples() const { return lame_get_framesize(lame_->flags); }
int Mp3Encoder::encoder_delay() const { return lame_get_encoder_delay(lame_->flags); }

std::expected<Mp3Encoder, Mp3Error> Mp3Encoder::create(std::uint32_t sample_rate, int channels) {
  // LAME fills process-wide tables while it sets an encoder up, without a lock: encoders started side
  // by side are set up one at a time.
  static std::mutex setting_up;
  std::lock_guard lock(setting_up);
  auto lame = std::make_unique<Lame>();
  lame->flags = lame_init();
  if (!lame->flags) return std::unexpected(Mp3Error{Mp3Error::Kind::LameInit});
  auto config_error = [](int status) {
    return std::unexpected(Mp3Error{Mp3Error::Kind::LameConfig, status_name(status, false)});
  };
  if (int rc = lame_set_num_channels(lame->flags, channels); rc < 0) return config_error(rc);
  if (int rc = lame_set_in_samplerate(lame->flags, static_cast<int>(std::min<std::uint32_t>(sample_rate, INT_MAX)));
      rc < 0)
    return config_error(rc);
  if (int rc = lame_set_brate(lame->flags, channels == 1 ? 64 : 128); rc < 0) return config_error(rc);
  if (int rc = lame_set_quality(lame->flags, 2); rc < 0) return config_error(rc);
  if (int rc = lame_init_params(lame->flags); rc < 0)
    return std::unexpected(Mp3Error{Mp3Error::Kind::LameBuild, status_name(rc, false)});
  return Mp3Encoder(std::move(lame), channels);
}

std::expected<void, Mp3Error> Mp3Encoder::encode(const std::int16_t* left, const std::int16_t* right, std::size_t n,
                                                 std::vector<std::uint8_t>& out) {
  if (n == 0) return {};
  if (n > static_cast<std::size_t>(INT_MAX / 2))
    return std::unexpected(Mp3Error{Mp3Error::Kind::LameEncode, status_name(-1, true)});
  const std::size_t room = n + (n + 3) / 4 + 7200;
  const std::size_t used = out.size();
  out.resize(used + room);
  int written = lame_encode_buffer(lame_->flags, left, right, static_cast<int>(n), out.data() + used,
                                   static_cast<int>(room));
  if (written < 0) {
    out.resize(used);
    return std::unexpected(Mp3Error{Mp3Error::Kind::LameEncode, status_name(written, true)});
  }
  out.resize(used + static_cast<std::size_t>(written));
  return {};
}

std::expected<void, Mp3Error> Mp3Encoder::encode_mono(std::span<const std::int16_t> samples,
                                                      std::vector<std::uint8_t>& out) {
  return encode(samples.data(), nullptr, samples.size(), out);
}

std::expected<void, Mp3Error> Mp3Encoder::encode_stereo(std::span<const std::int16_t> left,
                                                        std::span<const std::int16_t> right,
                                                        std::vector<std::uint8_t>& out) {
  const std::size_t n = std::max(left.size(), right.size());
  if (n == 0) return {};
  if (left.size() == n && right.size() == n) return encode(left.data(), right.data(), n, out);
  std::vector<std::int16_t> l(n, 0), r(n, 0);
  std::copy(left.begin(), left.end(), l.begin());
  std::copy(right.begin(), right.end(), r.begin());
  return encode(l.data(), r.data(), n, out);
}

std::expected<void, Mp3Error> Mp3Encoder::encode_stereo_f32(std::span<const float> left, std::span<const float> right,
                                                            std::vector<std::uint8_t>& out) {
  const std::size_t n = std::max(left.size(), right.size());
  if (n == 0) return {};
  left_i16_.resize(n);
  right_i16_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    left_i16_[i] = f32_to_i16(i < left.size() ? left[i] : 0.0f);
    right_i16_[i] = f32_to_i16(i < right.size() ? right[i] : 0.0f);
  }
  return encode(left_i16_.data(), right_i16_.data(), n, out);
}

std::expected<void, Mp3Error> Mp3Encoder::flush(std::vector<std::uint8_t>& out) { return flush(out, false); }

std::expected<void, Mp3Error> Mp3Encoder::flush_to_end(std::vector<std::uint8_t>& out) { return flush(out, true); }

std::expected<void, Mp3Error> Mp3Encoder::flush(std::vector<std::uint8_t>& out, bool to_end) {
  const std::size_t used = out.size();
  out.resize(used + 7200);
  int written = to_end ? lame_encode_flush(lame_->flags, out.data() + used, 7200)
                       : lame_encode_flush_nogap(lame_->flags, out.data() + used, 7200);
  if (written < 0) {
    out.resize(used);
    return std::unexpected(Mp3Error{Mp3Error::Kind::LameFlush, status_name(written, true)});
  }
  out.resize(used + static_cast<std::size_t>(written));
  return {};
}

}  // namespace mp3
