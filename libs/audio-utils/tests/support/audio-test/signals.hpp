#pragma once
// Test signals and their comparison, and an Ogg Vorbis encoder for fixtures.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include <vorbis/vorbisenc.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace audio_test {

inline std::vector<float> sine(double hz, double rate, std::size_t frames, float amplitude = 0.5f, double phase = 0) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate + phase));
  return out;
}

// Gaussian noise, reproducible from its seed.
inline std::vector<float> noise(std::size_t n, unsigned seed, float sigma = 0.2f) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, sigma);
  std::vector<float> out(n);
  for (auto& x : out) x = dist(rng);
  return out;
}

// Normalised correlation of the common prefix of two signals.
inline double correlation(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Best correlation over lags in [-max_lag, max_lag] (b shifted against a).
inline double best_correlation(std::span<const float> a, std::span<const float> b, std::size_t max_lag) {
  double best = -1;
  for (std::size_t lag = 0; lag <= max_lag; ++lag) {
    if (lag < a.size()) best = std::max(best, correlation(a.subspan(lag), b));
    if (lag < b.size()) best = std::max(best, correlation(a, b.subspan(lag)));
  }
  return best;
}

inline std::vector<float> channel_of(std::span<const float> interleaved, std::size_t channels, std::size_t c) {
  std::vector<float> out;
  for (std::size_t i = c; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

// Writes per-channel samples as an Ogg Vorbis file (quality 0.5).
inline void write_ogg_vorbis(const std::filesystem::path& path, long rate, const std::vector<std::vector<float>>& channels) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot create " + path.string());
  vorbis_info info;
  vorbis_info_init(&info);
  if (vorbis_encode_init_vbr(&info, static_cast<long>(channels.size()), rate, 0.5f) != 0)
    throw std::runtime_error("vorbis_encode_init_vbr");
  vorbis_comment comment;
  vorbis_comment_init(&comment);
  vorbis_dsp_state dsp;
  vorbis_block block;
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_state stream;
  ogg_stream_init(&stream, 1234);
  ogg_packet header, header_comment, header_code;
  vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
  ogg_stream_packetin(&stream, &header);
  ogg_stream_packetin(&stream, &header_comment);
  ogg_stream_packetin(&stream, &header_code);
  ogg_page page;
  while (ogg_stream_flush(&stream, &page)) {
    std::fwrite(page.header, 1, page.header_len, out);
    std::fwrite(page.body, 1, page.body_len, out);
  }
  const std::size_t frames = channels[0].size();
  auto drain = [&] {
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page)) {
          std::fwrite(page.header, 1, page.header_len, out);
          std::fwrite(page.body, 1, page.body_len, out);
        }
      }
    }
  };
  for (std::size_t at = 0; at < frames; at += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, frames - at);
    float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
    for (std::size_t c = 0; c < channels.size(); ++c)
      for (std::size_t i = 0; i < n; ++i) buffer[c][i] = channels[c][at + i];
    vorbis_analysis_wrote(&dsp, static_cast<int>(n));
    drain();
  }
  vorbis_analysis_wrote(&dsp, 0);
  drain();
  while (ogg_stream_flush(&stream, &page)) {
    std::fwrite(page.header, 1, page.header_len, out);
    std::fwrite(page.body, 1, page.body_len, out);
  }
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  std::fclose(out);
}

}  // namespace audio_test
