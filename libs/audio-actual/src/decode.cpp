// Decoding a sound from memory with FFmpeg: the container is probed from the bytes, the first audio
// stream is decoded and converted to interleaved f32 stereo at 48 kHz (mono doubled at full level).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cstring>
#include <memory>

#include "audio-actual/provider.hpp"

namespace audio_actual {

namespace {

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

int read_packet(void* opaque, std::uint8_t* buffer, int size) {
  auto* r = static_cast<Reader*>(opaque);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), r->bytes.size() - r->at);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, r->bytes.data() + r->at, n);
  r->at += n;
  return static_cast<int>(n);
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  auto* r = static_cast<Reader*>(opaque);
  const auto size = static_cast<std::int64_t>(r->bytes.size());
  if (whence == AVSEEK_SIZE) return size;
  std::int64_t to = offset;
  if ((whence & 3) == SEEK_CUR) to += static_cast<std::int64_t>(r->at);
  if ((whence & 3) == SEEK_END) to += size;
  if (to < 0 || to > size) return -1;
  r->at = static_cast<std::size_t>(to);
  return to;
}

std::string text_of(int error) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, buffer, sizeof buffer);
  return buffer;
}

constexpr std::size_t kMaxSeconds = 3600;  // a sound longer than the playback limit is cut

}  // namespace

std::expected<std::vector<float>, std::string> decode_sound(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(std::string("no audio data"));
  Reader reader{bytes};
  constexpr int kBuffer = 1 << 15;
  auto* io_buffer = static_cast<std::uint8_t*>(av_malloc(kBuffer));
  AVIOContext* io = avio_alloc_context(io_buffer, kBuffer, 0, &reader, read_packet, nullptr, seek);
  AVFormatContext* format = avformat_alloc_context();
  format->pb = io;
  auto cleanup = [&](AVCodecContext* codec, SwrContext* swr) {
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  };
  if (int rc = avformat_open_input(&format, nullptr, nullptr, nullptr); rc < 0) {
    cleanup(nullptr, nullptr);
    return std::unexpected(text_of(rc));
  }
  if (int rc = avformat_find_stream_info(format, nullptr); rc < 0) {
    cleanup(nullptr, nullptr);
    return std::unexpected(text_of(rc));
  }
  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0 || !decoder) {
    cleanup(nullptr, nullptr);
    return std::unexpected(std::string("no audio stream"));
  }
  AVCodecContext* codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
  if (int rc = avcodec_open2(codec, decoder, nullptr); rc < 0) {
    cleanup(codec, nullptr);
    return std::unexpected(text_of(rc));
  }
  SwrContext* swr = nullptr;
  // Mono is converted as mono and doubled afterwards, at full level on both sides.
  const bool mono = codec->ch_layout.nb_channels == 1;
  const int channels = mono ? 1 : 2;
  AVChannelLayout layout = mono ? AVChannelLayout(AV_CHANNEL_LAYOUT_MONO) : AVChannelLayout(AV_CHANNEL_LAYOUT_STEREO);
  if (int rc = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLT, 48000, &codec->ch_layout, codec->sample_fmt,
                                   codec->sample_rate, 0, nullptr);
      rc < 0 || swr_init(swr) < 0) {
    cleanup(codec, swr);
    return std::unexpected(std::string("cannot convert the sound's format"));
  }
  std::vector<float> out;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&]() {
    while (avcodec_receive_frame(codec, frame) == 0) {
      const int capacity = swr_get_out_samples(swr, frame->nb_samples);
      const std::size_t base = out.size();
      out.resize(base + static_cast<std::size_t>(capacity) * 2);
      auto* dst = reinterpret_cast<std::uint8_t*>(out.data() + base);
      const int got = std::max(swr_convert(swr, &dst, capacity, const_cast<const std::uint8_t**>(frame->extended_data),
                                           frame->nb_samples),
                               0);
      if (channels == 1) {
        for (int i = got - 1; i >= 0; --i) {
          const float v = out[base + static_cast<std::size_t>(i)];
          out[base + 2 * static_cast<std::size_t>(i)] = v;
          out[base + 2 * static_cast<std::size_t>(i) + 1] = v;
        }
      }
      out.resize(base + static_cast<std::size_t>(got) * 2);
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0 && out.size() < kMaxSeconds * 48000 * 2) {
    if (packet->stream_index == stream && avcodec_send_packet(codec, packet) == 0) drain();
    av_packet_unref(packet);
  }
  avcodec_send_packet(codec, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  cleanup(codec, swr);
  if (out.empty()) return std::unexpected(std::string("no audio decoded"));
  return out;
}

}  // namespace audio_actual
