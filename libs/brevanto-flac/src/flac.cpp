#include "brevanto-flac/flac.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <FLAC++/decoder.h>
#include <FLAC++/encoder.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <audio-utils/wav.hpp>
#include <base/log.hpp>
#include <nlohmann/json.hpp>
#include <storage/atomic_write.hpp>

#include "brevanto-flac/background_threads.hpp"

namespace brevanto_flac {
namespace {

using audio_utils::WavReader;
using audio_utils::WavSpec;

constexpr const char* kTarget = "brevanto_flac";
constexpr unsigned kBlockFrames = 4096;
constexpr std::int32_t kMin24 = -8388608;
constexpr std::int32_t kMax24 = 8388607;

std::unexpected<FlacError> fail(std::string message) { return std::unexpected(FlacError{std::move(message)}); }

std::filesystem::path with_extension(const std::filesystem::path& p, const char* ext) {
  auto out = p;
  out.replace_extension(ext);
  return out;
}

// Feeds the encoder 4096 frames at a time from the WAV file, counting, clipping and hashing.
class Float24Source {
 public:
  Float24Source(WavReader& reader) : reader_(reader), channels_(reader.spec().channels) {}

  // The next block as interleaved 24-bit values; empty at the end.
  std::expected<std::span<const FLAC__int32>, std::string> next_block() {
    floats_.resize(std::size_t{kBlockFrames} * channels_);
    auto n = reader_.read_floats(floats_);
    if (!n) return std::unexpected(n.error());
    const std::size_t whole = *n - *n % channels_;
    ints_.resize(whole);
    for (std::size_t i = 0; i < whole; ++i) {
      bool clipped = false;
      ints_[i] = scale_to_s24(floats_[i], clipped);
      clipped_ += clipped ? 1 : 0;
      hash_ = fold_sample(hash_, ints_[i]);
    }
    samples_ += whole;
    return std::span<const FLAC__int32>(ints_.data(), whole);
  }

  std::uint64_t samples() const { return samples_; }
  std::uint64_t clipped() const { return clipped_; }
  std::uint64_t hash() const { return hash_; }

 private:
  WavReader& reader_;
  std::uint16_t channels_;
  std::vector<float> floats_;
  std::vector<FLAC__int32> ints_;
  std::uint64_t samples_ = 0;
  std::uint64_t clipped_ = 0;
  std::uint64_t hash_ = kFnvOffset;
};

// An encoder writing the stream into S.flac.tmp as it is made (a 30-minute segment is some 60 MB; none of
// it is held in memory); seekable, so that the stream information is completed at the end. A failed
// write keeps the system's error text.
class FileEncoder final : public FLAC::Encoder::Stream {
 public:
  explicit FileEncoder(std::FILE* file) : file_(file) {}
  const std::optional<std::string>& write_error() const { return write_error_; }

 protected:
  ::FLAC__StreamEncoderWriteStatus write_callback(const FLAC__byte buffer[], size_t n, uint32_t, uint32_t) override {
    if (std::fwrite(buffer, 1, n, file_) == n) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    if (!write_error_) write_error_ = std::strerror(errno);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  ::FLAC__StreamEncoderSeekStatus seek_callback(FLAC__uint64 offset) override {
    if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  ::FLAC__StreamEncoderTellStatus tell_callback(FLAC__uint64* offset) override {
    const off_t at = ::ftello(file_);
    if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = static_cast<FLAC__uint64>(at);
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }

 private:
  std::FILE* file_;
  std::optional<std::string> write_error_;
};

// S.flac.tmp while it is written: removed unless kept, so that a failed encode leaves no part of it (as
// when the stream was made in memory and written only once whole).
class TempOutput {
 public:
  explicit TempOutput(std::filesystem::path path) : path_(std::move(path)) {}
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;
  ~TempOutput() {
    if (file_) std::fclose(file_);
    if (!kept_) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }

  std::expected<std::FILE*, FlacError> open() {
    file_ = std::fopen(path_.c_str(), "w+be");
    if (!file_) return fail(std::strerror(errno));
    return file_;
  }
  // Closed and on the disk (before the rename, since the WAV it replaces is removed right after).
  std::expected<void, FlacError> close_synced() {
    const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
    if (!closed) return fail(std::strerror(errno));
    if (auto synced = storage::sync_file(path_); !synced) return fail(synced.error().to_string());
    return {};
  }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  bool kept_ = false;
};

// Decodes a file, counting and hashing every sample in stream order.
class VerifyingDecoder final : public FLAC::Decoder::File {
 public:
  std::uint64_t samples = 0;
  std::uint64_t hash = kFnvOffset;
  unsigned bits = 0;
  std::optional<std::string> error;

 protected:
  ::FLAC__StreamDecoderWriteStatus write_callback(const ::FLAC__Frame* frame, const FLAC__int32* const buffer[]) override {
    const unsigned channels = frame->header.channels;
    for (unsigned i = 0; i < frame->header.blocksize; ++i) {
      for (unsigned c = 0; c < channels; ++c) hash = fold_sample(hash, buffer[c][i]);
    }
    samples += std::uint64_t{frame->header.blocksize} * channels;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }
  void metadata_callback(const ::FLAC__StreamMetadata* metadata) override {
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) bits = metadata->data.stream_info.bits_per_sample;
  }
  void error_callback(::FLAC__StreamDecoderErrorStatus status) override {
    if (!error) error = FLAC__StreamDecoderErrorStatusString[status];
  }
};

// The WAV opened and locked against a second conversion; the lock ends with the file.
std::expected<WavReader, FlacError> open_locked(const std::filesystem::path& wav) {
  const int fd = ::open(wav.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    ::close(fd);
    return fail(std::strerror(errno));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    std::fclose(file);
    return fail(error == EWOULDBLOCK ? "segment is already being converted" : std::strerror(error));
  }
  auto reader = WavReader::from_file(file);
  if (!reader) return fail(reader.error());
  return std::move(*reader);
}

bool is_float32(const WavSpec& spec) {
  return spec.format == audio_utils::SampleFormat::Float && spec.bits_per_sample == 32;
}

std::string describe(const WavSpec& spec) {
  return "WavSpec { channels: " + std::to_string(spec.channels) + ", sample_rate: " + std::to_string(spec.sample_rate) +
         ", bits_per_sample: " + std::to_string(spec.bits_per_sample) +
         ", sample_format: " + (spec.format == audio_utils::SampleFormat::Float ? "Float" : "Int") + " }";
}

std::expected<void, FlacError> update_sidecar(const std::filesystem::path& sidecar, const std::string& flac_name,
                                              std::uint64_t clipped) {
  std::ifstream in(sidecar, std::ios::binary);
  if (!in) return fail(std::string(std::strerror(errno)) + ": " + sidecar.string());
  std::stringstream text;
  text << in.rdbuf();
  auto value = nlohmann::json::parse(text.str(), nullptr, false);
  if (value.is_discarded()) return fail("sidecar is not JSON: " + sidecar.string());
  if (!value.is_object()) return fail("sidecar is not a JSON object: " + sidecar.string());
  value["file"] = flac_name;
  value["sample_format"] = "s24";
  value["clipped_samples"] = clipped;
  auto written = storage::write_file_atomic(sidecar, value.dump(2));
  if (!written) return fail(written.error().to_string());
  return {};
}

}  // namespace

std::int32_t scale_to_s24(float x, bool& clipped) {
  clipped = false;
  if (std::isnan(x)) return 0;
  const double d = std::round(static_cast<double>(x) * 8388608.0);
  if (d < kMin24 || d > kMax24) {
    clipped = true;
    return d < kMin24 ? kMin24 : kMax24;
  }
  return static_cast<std::int32_t>(d);
}

std::expected<FlacOutput, FlacError> convert_segment_to_flac(const std::filesystem::path& wav) {
  auto reader = open_locked(wav);
  if (!reader) return std::unexpected(reader.error());
  const auto format = reader->spec();
  if (!is_float32(format)) return fail("expected float32 WAV, got " + describe(format));

  const auto tmp = with_extension(wav, "flac.tmp");
  const auto flac = with_extension(wav, "flac");
  TempOutput output(tmp);
  auto file = output.open();
  if (!file) return std::unexpected(file.error());
  FileEncoder encoder(*file);
  encoder.set_channels(format.channels);
  encoder.set_bits_per_sample(24);
  encoder.set_sample_rate(format.sample_rate);
  encoder.set_compression_level(5);
  encoder.set_blocksize(kBlockFrames);
  encoder.set_total_samples_estimate(reader->samples_left() / format.channels);
  if (const auto status = encoder.init(); status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    return fail(std::string("flac config: ") + FLAC__StreamEncoderInitStatusString[status]);
  }
  Float24Source source(*reader);
  for (;;) {
    if (background_stop_requested()) {
      (void)encoder.finish();
      return std::unexpected(FlacError{"stopped for the exit", true});
    }
    auto block = source.next_block();
    if (!block) {
      (void)encoder.finish();
      return fail("flac encode: " + block.error());
    }
    if (block->empty()) break;
    if (!encoder.process_interleaved(block->data(), static_cast<uint32_t>(block->size() / format.channels))) {
      if (encoder.write_error()) return fail(*encoder.write_error());
      return fail(std::string("flac encode: ") + encoder.get_state().as_cstring());
    }
  }
  if (!encoder.finish()) {
    if (encoder.write_error()) return fail(*encoder.write_error());
    return fail(std::string("flac write: ") + encoder.get_state().as_cstring());
  }
  if (auto closed = output.close_synced(); !closed) return std::unexpected(closed.error());
  output.keep();  // written whole: from here a failure leaves it, as it leaves every later step

  VerifyingDecoder decoder;
  if (const auto status = decoder.init(tmp.string()); status != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    return fail(FLAC__StreamDecoderInitStatusString[status]);
  }
  if (!decoder.process_until_end_of_metadata()) return fail(decoder.get_state().as_cstring());
  if (decoder.bits != 24) return fail("unexpected bit depth");
  if (!decoder.process_until_end_of_stream() || decoder.error) {
    return fail(decoder.error ? *decoder.error : decoder.get_state().as_cstring());
  }
  (void)decoder.finish();
  if (decoder.samples != source.samples() || decoder.hash != source.hash()) {
    return fail("flac verification failed: " + std::to_string(decoder.samples) + "/" +
                std::to_string(source.samples()) + " samples");
  }

  std::error_code ec;
  std::filesystem::rename(tmp, flac, ec);
  if (ec) return fail(ec.message());
  storage::sync_directory(flac.parent_path());
  if (auto s = update_sidecar(with_extension(wav, "json"), flac.filename().string(), source.clipped()); !s) {
    return std::unexpected(s.error());
  }
  if (!std::filesystem::remove(wav, ec) || ec) return fail(ec ? ec.message() : "the WAV file was already gone");
  return FlacOutput{flac, source.samples(), source.clipped()};
}

void spawn_flac_conversion(std::filesystem::path wav) {
  try {
    // Held from before the thread starts, so that an exit never misses it.
    auto work = std::make_shared<BackgroundWork>();
    std::thread([work, wav = std::move(wav)] {
      pthread_setname_np(pthread_self(), "raw-flac");
      auto out = convert_segment_to_flac(wav);
      if (out) {
        base::log::info(kTarget, "raw_audio_flac_written",
                        {{"file", out->path.string()}, {"samples", out->samples}, {"clipped", out->clipped}});
      } else if (out.error().stopped_for_exit) {
        base::log::info(kTarget, "raw_audio_flac_deferred", {{"file", wav.string()}, {"reason", out.error().message}});
      } else {
        base::log::error(kTarget, "raw_audio_flac_failed", {{"file", wav.string()}, {"error", out.error().message}});
      }
    }).detach();
  } catch (const std::system_error& e) {
    base::log::error(kTarget, "raw_audio_flac_spawn_failed", {{"error", std::string(e.what())}});
  }
}

}  // namespace brevanto_flac
