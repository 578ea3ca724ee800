// Writes the plugin's three sounds into a folder: "start_recording.ogg" and "stop_recording.ogg"
// (two-note chimes, Ogg Vorbis, 44100 Hz stereo) and "bgm.mp3" (a quiet looping chord, MP3 at
// 48000 Hz stereo, 192 kbit/s). Run once; the files are committed under assets/.
#include <audio-test/signals.hpp>

#include <lame/lame.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace {

std::vector<float> chime(double first, double second, std::size_t frames, double rate) {
  std::vector<float> out(frames);
  const std::size_t half = frames / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    const double f = i < half ? first : second;
    const double t = static_cast<double>(i < half ? i : i - half) / rate;
    const double envelope = std::exp(-6.0 * t) * std::min(1.0, t * 400.0);
    out[i] = static_cast<float>(0.35 * envelope *
                                (std::sin(2 * std::numbers::pi * f * t) + 0.3 * std::sin(4 * std::numbers::pi * f * t)));
  }
  return out;
}

void write_bgm(const char* path) {
  const int rate = 48000;
  const std::size_t frames = static_cast<std::size_t>(rate) * 12;  // whole cycles of every tone: loops cleanly
  std::vector<short> left(frames), right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double swell = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / 6.0);
    double l = 0, r = 0;
    for (double f : {220.0, 277.0, 330.0, 440.0}) {
      l += std::sin(2 * std::numbers::pi * f * t);
      r += std::sin(2 * std::numbers::pi * (f + 0.5) * t);
    }
    left[i] = static_cast<short>(3000 * (0.4 + 0.6 * swell) * l / 4);
    right[i] = static_cast<short>(3000 * (0.4 + 0.6 * swell) * r / 4);
  }
  lame_global_flags* lame = lame_init();
  lame_set_num_channels(lame, 2);
  lame_set_in_samplerate(lame, rate);
  lame_set_out_samplerate(lame, rate);
  lame_set_brate(lame, 192);
  lame_set_quality(lame, 2);
  lame_init_params(lame);
  std::vector<unsigned char> bytes(frames + frames / 4 + 7200);
  int n = lame_encode_buffer(lame, left.data(), right.data(), static_cast<int>(frames), bytes.data(),
                             static_cast<int>(bytes.size()));
  std::FILE* out = std::fopen(path, "wb");
  std::fwrite(bytes.data(), 1, static_cast<std::size_t>(n), out);
  n = lame_encode_flush(lame, bytes.data(), static_cast<int>(bytes.size()));
  std::fwrite(bytes.data(), 1, static_cast<std::size_t>(n), out);
  std::fclose(out);
  lame_close(lame);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  auto start = chime(659.25, 880.0, 25437, 44100);
  auto stop = chime(880.0, 659.25, 19593, 44100);
  audio_test::write_ogg_vorbis(folder / "start_recording.ogg", 44100, {start, start});
  audio_test::write_ogg_vorbis(folder / "stop_recording.ogg", 44100, {stop, stop});
  write_bgm((folder / "bgm.mp3").c_str());
  return 0;
}
