#include "listener-core/recorder/wav.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <audio-utils/decoder.hpp>
#include <audio-utils/vorbis.hpp>
#include <base/log.hpp>
#include <base/utf8.hpp>
#include <mp3/convert.hpp>

#include "listener-core/recorder/disk.hpp"

namespace listener_core {

namespace fs = std::filesystem;

namespace {

ChunkError fs_error(const std::error_code& ec, const fs::path& path) { return ChunkError{ec.message() + ": " + path.string()}; }

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::expected<void, ChunkError> remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(fs_error(ec, path));
  return {};
}

std::expected<void, ChunkError> check_header(const fs::path& path) {
  if (auto reader = audio_utils::WavReader::open(path); !reader) return std::unexpected(ChunkError{reader.error()});
  return {};
}

// Over the first 1000 sample pairs of a two-channel stream: does any pair differ by more than 1e-6?
std::expected<bool, ChunkError> ogg_channels_differ(const fs::path& ogg) {
  auto decoder = audio_utils::AudioDecoder::open_file(ogg);
  if (!decoder) return std::unexpected(ChunkError{decoder.error().to_string()});
  if (decoder->channel_count() != 2) return false;
  std::vector<float> pairs(2000);
  const auto got = decoder->read(pairs);
  for (std::size_t i = 0; i + 1 < got; i += 2) {
    if (std::fabs(pairs[i] - pairs[i + 1]) > 0.000001f) return true;
  }
  return false;
}

std::expected<audio_utils::WavWriter, ChunkError> open_or_create(const fs::path& path, std::uint16_t channels) {
  auto writer = file_exists(path) ? audio_utils::WavWriter::append(path)
                             : audio_utils::WavWriter::create(path, audio_utils::WavSpec{channels, 16000, 32,
                                                                                         audio_utils::SampleFormat::Float});
  if (!writer) return std::unexpected(ChunkError{writer.error()});
  return std::move(*writer);
}

}  // namespace

bool listener_debug_enabled(const char* value) {
  if (value == nullptr || *value == '\0' || !base::is_valid_utf8(value)) return false;
  return std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0;
}

std::expected<WavWriterSet, ChunkError> recorder_open_writers(const fs::path& session_dir) {
  WavWriterSet set;
  set.path = session_dir / "audio.wav";
  const auto ogg = session_dir / "audio.ogg";
  const auto mp3 = session_dir / "audio.mp3";

  if (!file_exists(mp3) && !file_exists(ogg)) {
    auto preserved = preserve_unreadable_recording(set.path);
    if (!preserved) return std::unexpected(preserved.error());
    set.preserved = *preserved;
  }

  if (file_exists(mp3)) {
    const auto tmp = session_dir / "audio.wav.tmp";
    if (file_exists(tmp)) {
      if (auto removed = remove_file(tmp); !removed) return std::unexpected(removed.error());
    }
    if (auto decoded = mp3::decode_to_wav(mp3, tmp); !decoded) return std::unexpected(ChunkError{decoded.error().to_string()});
    if (file_exists(set.path)) {
      if (auto removed = remove_file(set.path); !removed) return std::unexpected(removed.error());
    }
    std::error_code ec;
    fs::rename(tmp, set.path, ec);
    if (ec) return std::unexpected(fs_error(ec, tmp));
    if (auto removed = remove_file(mp3); !removed) return std::unexpected(removed.error());
    if (auto header = check_header(set.path); !header) return std::unexpected(header.error());
  } else if (file_exists(ogg)) {
    // The conversion writes "audio.wav": an earlier one is set aside first, never overwritten.
    if (file_exists(set.path)) {
      auto moved = move_recording_aside(set.path);
      if (!moved) return std::unexpected(moved.error());
      base::log::warn(kDiskTarget, "earlier_recording_preserved_before_conversion", {{"backup", moved->string()}});
      set.preserved = true;
    }
    auto differ = ogg_channels_differ(ogg);
    if (!differ) return std::unexpected(differ.error());
    if (auto converted = audio_utils::vorbis_to_wav(ogg, set.path, !*differ); !converted) {
      return std::unexpected(ChunkError{converted.error().to_string()});
    }
    if (auto removed = remove_file(ogg); !removed) return std::unexpected(removed.error());
  } else if (file_exists(set.path)) {
    if (auto header = check_header(set.path); !header) return std::unexpected(header.error());
  }

  auto main = open_or_create(set.path, 2);
  if (!main) return std::unexpected(main.error());
  set.main = std::move(*main);

  if (listener_debug_enabled(std::getenv("LISTENER_DEBUG"))) {
    const auto mic = session_dir / "audio_mic.wav";
    const auto speaker = session_dir / "audio_spk.wav";
    for (const auto& track : {mic, speaker}) {
      if (auto preserved = preserve_unreadable_recording(track); !preserved) return std::unexpected(preserved.error());
    }
    auto mic_writer = open_or_create(mic, 1);
    if (!mic_writer) return std::unexpected(mic_writer.error());
    set.mic_track = std::move(*mic_writer);
    auto speaker_writer = open_or_create(speaker, 1);
    if (!speaker_writer) return std::unexpected(speaker_writer.error());
    set.speaker_track = std::move(*speaker_writer);
  }

  for (auto* writer : {&set.main, &set.mic_track, &set.speaker_track}) {
    if (!*writer) continue;
    if (auto flushed = (*writer)->flush_header(); !flushed) return std::unexpected(ChunkError{flushed.error()});
  }
  if (auto file = std::fopen(set.path.c_str(), "rb"); file == nullptr) {
    return std::unexpected(fs_error(std::error_code(errno, std::generic_category()), set.path));
  } else {
    std::fclose(file);
  }
  sync_file_best_effort(set.path);
  sync_parent_dir(set.path);
  return set;
}

std::expected<void, ChunkError> finish_wav_writer(std::optional<audio_utils::WavWriter> writer,
                                                  const std::optional<fs::path>& path) {
  if (!writer) return {};
  if (auto finished = writer->finalize(); !finished) return std::unexpected(ChunkError{finished.error()});
  if (path) sync_file_best_effort(*path);
  return {};
}

std::expected<void, ChunkError> finalize_wav_to_mp3(WavWriterSet writers) {
  if (auto done = finish_wav_writer(std::move(writers.main), writers.path); !done) return done;
  if (auto done = finish_wav_writer(std::move(writers.mic_track), std::nullopt); !done) return done;
  if (auto done = finish_wav_writer(std::move(writers.speaker_track), std::nullopt); !done) return done;
  const auto& wav = writers.path;
  if (!file_exists(wav)) return {};
  auto mp3 = wav;
  mp3.replace_extension("mp3");
  if (auto converted = mp3::wav_to_mp3(wav, mp3); !converted) {
    base::log::error(kDiskTarget, "Encoding to mp3 failed, keeping WAV: " + converted.error().to_string());
    sync_file_best_effort(wav);
    sync_parent_dir(wav);
    return {};
  }
  sync_file_best_effort(mp3);
  sync_parent_dir(mp3);
  if (auto removed = remove_file(wav); !removed) return removed;
  sync_parent_dir(wav);
  return {};
}

std::expected<DecodedLength, std::string> decode_audio_length(const fs::path& path) {
  auto decoder = audio_utils::AudioDecoder::open_file(path);
  if (!decoder) return std::unexpected(decoder.error().to_string());
  DecodedLength length;
  length.sample_rate = decoder->sample_rate();
  length.channels = static_cast<std::uint32_t>(decoder->channel_count());
  if (length.sample_rate == 0 || length.channels == 0) return std::unexpected(std::string("no audio stream"));
  std::vector<float> buffer(16384);
  while (const auto got = decoder->read(buffer)) length.samples += got;
  return length;
}

}  // namespace listener_core
