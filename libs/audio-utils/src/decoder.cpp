#include "audio-utils/decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace audio_utils {
namespace {

constexpr const char* kFormatWhitelist = "wav,mp3,flac,ogg,mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,caf";
constexpr const char* kCodecWhitelist =
    "pcm_s8,pcm_u8,pcm_s16le,pcm_s16be,pcm_u16le,pcm_u16be,pcm_s24le,pcm_s24be,pcm_u24le,pcm_u24be,"
    "pcm_s32le,pcm_s32be,pcm_u32le,pcm_u32be,pcm_s64le,pcm_s64be,pcm_f32le,pcm_f32be,pcm_f64le,"
    "pcm_f64be,pcm_alaw,pcm_mulaw,pcm_s24daud,adpcm_ima_wav,adpcm_ms,adpcm_ima_qt,mp3,mp3float,flac,"
    "vorbis,opus,aac,alac";
constexpr int kMaxChannels = 64;
constexpr int kMaxSampleRate = 1'536'000;
constexpr int kIoBufferSize = 64 * 1024;

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Where the bytes come from: an open file or a span in memory.
struct ByteSource {
  int fd = -1;
  std::span<const std::uint8_t> memory;
  std::int64_t position = 0;

  ~ByteSource() {
    if (fd >= 0) ::close(fd);
  }

  std::int64_t size() const {
    if (fd < 0) return static_cast<std::int64_t>(memory.size());
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
  }

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<ByteSource*>(opaque);
    if (self->fd >= 0) {
      for (;;) {
        auto n = ::read(self->fd, buffer, static_cast<std::size_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        return static_cast<int>(n);
      }
    }
    auto available = static_cast<std::int64_t>(self->memory.size()) - self->position;
    if (available <= 0) return AVERROR_EOF;
    auto n = std::min<std::int64_t>(available, size);
    std::memcpy(buffer, self->memory.data() + self->position, static_cast<std::size_t>(n));
    self->position += n;
    return static_cast<int>(n);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<ByteSource*>(opaque);
    if (whence & AVSEEK_SIZE) return self->size();
    whence &= ~AVSEEK_FORCE;
    if (self->fd >= 0) {
      auto at = ::lseek(self->fd, offset, whence);
      return at < 0 ? AVERROR(errno) : at;
    }
    std::int64_t base = whence == SEEK_CUR ? self->position : whence == SEEK_END ? self->size() : 0;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
    auto target = base + offset;
    if (target < 0) return AVERROR(EINVAL);
    self->position = target;
    return target;
  }
};

// Nested files (playlists, external references) are never opened.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

struct AudioDecoder::State {
  std::unique_ptr<ByteSource> source = std::make_unique<ByteSource>();
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* convert = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream_index = -1;
  int channels = 0;
  int rate = 0;
  AVSampleFormat convert_from = AV_SAMPLE_FMT_NONE;
  std::optional<Duration> duration;
  std::vector<float> pending;  // converted, interleaved samples not yet handed out
  std::size_t taken = 0;
  bool input_done = false;
  bool finished = false;

  ~State() {
    swr_free(&convert);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }

  std::expected<void, std::string> open() {
    // The decoder's failures come back as errors; FFmpeg's own messages are not printed.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return std::unexpected("out of memory");
    io = avio_alloc_context(buffer, kIoBufferSize, 0, source.get(), &ByteSource::read, nullptr, &ByteSource::seek);
    if (!io) {
      av_free(buffer);
      return std::unexpected("out of memory");
    }
    format = avformat_alloc_context();
    if (!format) return std::unexpected("out of memory");
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = refuse_nested_open;
    format->format_whitelist = av_strdup(kFormatWhitelist);
    format->codec_whitelist = av_strdup(kCodecWhitelist);
    format->protocol_whitelist = av_strdup("none");
    if (int rc = avformat_open_input(&format, nullptr, nullptr, nullptr); rc < 0) {
      format = nullptr;  // freed by the failed open
      return std::unexpected(av_error_text(rc));
    }
    if (int rc = avformat_find_stream_info(format, nullptr); rc < 0) return std::unexpected(av_error_text(rc));
    const AVCodec* decoder = nullptr;
    stream_index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream_index < 0 || !decoder) return std::unexpected("no audio stream");
    const AVStream* stream = format->streams[stream_index];
    const AVCodecParameters* parameters = stream->codecpar;
    // Header fields decide buffer sizes below: check them first.
    if (parameters->ch_layout.nb_channels < 1 || parameters->ch_layout.nb_channels > kMaxChannels)
      return std::unexpected("unsupported channel count " + std::to_string(parameters->ch_layout.nb_channels));
    if (parameters->sample_rate < 1 || parameters->sample_rate > kMaxSampleRate)
      return std::unexpected("invalid sample rate " + std::to_string(parameters->sample_rate));
    codec = avcodec_alloc_context3(decoder);
    if (!codec) return std::unexpected("out of memory");
    if (int rc = avcodec_parameters_to_context(codec, parameters); rc < 0) return std::unexpected(av_error_text(rc));
    codec->codec_whitelist = av_strdup(kCodecWhitelist);
    if (int rc = avcodec_open2(codec, decoder, nullptr); rc < 0) return std::unexpected(av_error_text(rc));
    channels = parameters->ch_layout.nb_channels;
    rate = parameters->sample_rate;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      set_duration(av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1'000'000'000}));
    } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
      set_duration(av_rescale(format->duration, 1000, 1));  // microseconds to nanoseconds
    }
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!packet || !frame) return std::unexpected("out of memory");
    return {};
  }

  void set_duration(std::int64_t nanoseconds) {
    duration = Duration{static_cast<std::uint64_t>(nanoseconds / 1'000'000'000),
                        static_cast<std::uint32_t>(nanoseconds % 1'000'000'000)};
  }

  // Converts one decoded frame to interleaved float. A frame whose channel count or rate differs
  // from the stream's is dropped: the caller was told one layout.
  bool convert_frame() {
    if (frame->ch_layout.nb_channels != channels || frame->sample_rate != rate || frame->nb_samples <= 0) return true;
    auto from = static_cast<AVSampleFormat>(frame->format);
    if (!convert || convert_from != from) {
      swr_free(&convert);
      if (swr_alloc_set_opts2(&convert, &frame->ch_layout, AV_SAMPLE_FMT_FLT, rate, &frame->ch_layout, from, rate, 0,
                              nullptr) < 0 ||
          swr_init(convert) < 0)
        return false;
      convert_from = from;
    }
    const auto start = pending.size();
    pending.resize(start + static_cast<std::size_t>(frame->nb_samples) * static_cast<std::size_t>(channels));
    auto* out = reinterpret_cast<std::uint8_t*>(pending.data() + start);
    int done = swr_convert(convert, &out, frame->nb_samples, const_cast<const std::uint8_t**>(frame->extended_data),
                           frame->nb_samples);
    if (done < 0) return false;
    pending.resize(start + static_cast<std::size_t>(done) * static_cast<std::size_t>(channels));
    return true;
  }

  // Decodes until some samples are pending or the stream ends.
  void refill() {
    pending.clear();
    taken = 0;
    while (pending.empty() && !finished) {
      int rc = avcodec_receive_frame(codec, frame);
      if (rc == 0) {
        bool converted = convert_frame();
        av_frame_unref(frame);
        if (!converted) finished = true;
        continue;
      }
      if (rc == AVERROR_EOF || rc != AVERROR(EAGAIN)) {
        finished = true;
        break;
      }
      if (input_done) {
        finished = true;
        break;
      }
      rc = av_read_frame(format, packet);
      if (rc < 0) {
        input_done = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->stream_index == stream_index) {
        int sent = avcodec_send_packet(codec, packet);
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) finished = true;
      }
      av_packet_unref(packet);
    }
  }
};

AudioDecoder::AudioDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioDecoder::AudioDecoder(AudioDecoder&&) noexcept = default;
AudioDecoder& AudioDecoder::operator=(AudioDecoder&&) noexcept = default;
AudioDecoder::~AudioDecoder() = default;

std::expected<AudioDecoder, AudioUtilsError> AudioDecoder::open_file(const std::filesystem::path& path) {
  auto state = std::make_unique<State>();
  state->source->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (state->source->fd < 0) {
    auto code = std::error_code(errno, std::generic_category());
    return std::unexpected(AudioUtilsError::io(code.message() + " (os error " + std::to_string(code.value()) + ")"));
  }
  if (auto opened = state->open(); !opened) return std::unexpected(AudioUtilsError::decoder(opened.error()));
  return AudioDecoder(std::move(state));
}

std::expected<AudioDecoder, AudioUtilsError> AudioDecoder::from_bytes(std::span<const std::uint8_t> bytes) {
  auto state = std::make_unique<State>();
  state->source->memory = bytes;
  if (auto opened = state->open(); !opened) return std::unexpected(AudioUtilsError::decoder(opened.error()));
  return AudioDecoder(std::move(state));
}

std::uint32_t AudioDecoder::sample_rate() const { return static_cast<std::uint32_t>(state_->rate); }
std::size_t AudioDecoder::channel_count() const { return static_cast<std::size_t>(state_->channels); }
std::optional<Duration> AudioDecoder::total_duration() const { return state_->duration; }

std::optional<std::uint64_t> AudioDecoder::exact_frame_count() const {
  const auto& s = *state_;
  if (std::strcmp(s.format->iformat->name, "wav") != 0) return std::nullopt;
  const AVStream* stream = s.format->streams[s.stream_index];
  const AVCodecParameters* parameters = stream->codecpar;
  // The PCM codecs come first among the audio codecs, before the ADPCM ones.
  if (parameters->codec_id < AV_CODEC_ID_FIRST_AUDIO || parameters->codec_id >= AV_CODEC_ID_ADPCM_IMA_QT) {
    return std::nullopt;
  }
  if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 || stream->time_base.num != 1 ||
      stream->time_base.den != s.rate || parameters->block_align <= 0) {
    return std::nullopt;
  }
  const auto frames = static_cast<std::uint64_t>(stream->duration);
  const auto file_size = static_cast<std::uint64_t>(s.source->size());
  if (frames > file_size / static_cast<std::uint64_t>(parameters->block_align)) return std::nullopt;
  return frames;
}

bool AudioDecoder::seek_to_frame(std::uint64_t frame) {
  auto& s = *state_;
  if (!exact_frame_count() || s.taken != 0 || !s.pending.empty() || s.input_done) return false;
  if (frame == 0) return true;
  const auto target = static_cast<std::int64_t>(frame);
  if (avformat_seek_file(s.format, s.stream_index, target, target, target, 0) < 0) return false;
  avcodec_flush_buffers(s.codec);
  return true;
}

std::size_t AudioDecoder::read(std::span<float> out) {
  std::size_t written = 0;
  while (written < out.size()) {
    if (state_->taken == state_->pending.size()) {
      if (state_->finished) break;
      state_->refill();
      if (state_->pending.empty()) break;
    }
    auto n = std::min(out.size() - written, state_->pending.size() - state_->taken);
    std::copy_n(state_->pending.begin() + static_cast<std::ptrdiff_t>(state_->taken), n, out.begin() + written);
    state_->taken += n;
    written += n;
  }
  return written;
}

std::optional<float> AudioDecoder::next_sample() {
  float sample = 0;
  if (read(std::span(&sample, 1)) == 0) return std::nullopt;
  return sample;
}

namespace {

// The mean of one frame's samples, added in channel order.
float frame_mean(std::span<const float> samples) {
  float sum = samples[0];
  for (std::size_t c = 1; c < samples.size(); ++c) sum += samples[c];
  return sum / static_cast<float>(samples.size());
}

}  // namespace

std::optional<float> next_frame_mean(AudioDecoder& decoder) {
  std::array<float, kMaxChannels> samples;
  const auto read = decoder.read(std::span(samples).first(decoder.channel_count()));
  if (read == 0) return std::nullopt;
  return frame_mean(std::span(samples).first(read));
}

std::size_t read_frame_means(AudioDecoder& decoder, std::span<float> means, std::vector<float>& samples) {
  const std::size_t channels = decoder.channel_count();
  samples.resize(means.size() * channels);
  const std::size_t read = decoder.read(samples);
  std::size_t frames = 0;
  for (std::size_t at = 0; at < read; at += channels) {
    means[frames++] = frame_mean(std::span(samples).subspan(at, std::min(channels, read - at)));
  }
  return frames;
}

}  // namespace audio_utils
