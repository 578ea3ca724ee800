#include "audio-utils/vorbis.hpp"

#include "audio-utils/wav.hpp"

#include <vorbis/vorbisfile.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace audio_utils {
namespace {

std::string_view library_name(VorbisLibrary library) {
  switch (library) {
    case VorbisLibrary::Ogg: return "Ogg";
    case VorbisLibrary::Vorbis: return "Vorbis";
    case VorbisLibrary::VorbisEnc: return "VorbisEnc";
    case VorbisLibrary::VorbisFile: return "VorbisFile";
  }
  return "";
}

// The source behind a read buffer of 8192 bytes; an I/O error is remembered for the report.
struct Source {
  std::FILE* file = nullptr;
  int error = 0;

  static size_t read(void* out, size_t size, size_t count, void* opaque) {
    auto* self = static_cast<Source*>(opaque);
    auto n = std::fread(out, size, count, self->file);
    if (n < count && std::ferror(self->file)) {
      self->error = errno ? errno : EIO;
      errno = self->error;
    }
    return n;
  }
  static int close(void* opaque) {
    auto* self = static_cast<Source*>(opaque);
    int rc = self->file ? std::fclose(self->file) : 0;
    self->file = nullptr;
    return rc;
  }
};

AudioUtilsError vorbis_error(VorbisLibraryError error) {
  return {AudioUtilsError::Kind::Vorbis, error.to_string()};
}

}  // namespace

std::string_view kind_name(VorbisErrorKind kind) {
  static constexpr std::string_view names[] = {
      "False", "Eof", "Hole", "Io", "InternalFault", "NotImplemented", "InvalidValue", "NotVorbis", "BadHeader",
      "BadVorbisVersion", "NotAudio", "BadPacket", "BadLink", "NotSeekable", "Other"};
  return names[static_cast<int>(kind)];
}

VorbisLibraryError VorbisLibraryError::from_code(VorbisLibrary library, std::string function, int code) {
  VorbisErrorKind kind;
  switch (code) {
    case OV_FALSE: kind = VorbisErrorKind::False; break;
    case OV_EOF: kind = VorbisErrorKind::Eof; break;
    case OV_HOLE: kind = VorbisErrorKind::Hole; break;
    case OV_EREAD: kind = VorbisErrorKind::Io; break;
    case OV_EFAULT: kind = VorbisErrorKind::InternalFault; break;
    case OV_EIMPL: kind = VorbisErrorKind::NotImplemented; break;
    case OV_EINVAL: kind = VorbisErrorKind::InvalidValue; break;
    case OV_ENOTVORBIS: kind = VorbisErrorKind::NotVorbis; break;
    case OV_EBADHEADER: kind = VorbisErrorKind::BadHeader; break;
    case OV_EVERSION: kind = VorbisErrorKind::BadVorbisVersion; break;
    case OV_ENOTAUDIO: kind = VorbisErrorKind::NotAudio; break;
    case OV_EBADPACKET: kind = VorbisErrorKind::BadPacket; break;
    case OV_EBADLINK: kind = VorbisErrorKind::BadLink; break;
    case OV_ENOSEEK: kind = VorbisErrorKind::NotSeekable; break;
    default: kind = VorbisErrorKind::Other; break;
  }
  return {library, std::move(function), kind, code};
}

std::string VorbisLibraryError::to_string() const {
  auto text = std::string(library_name(library)) + " function " + function + " failed: " + std::string(kind_name(kind));
  if (kind == VorbisErrorKind::Other) text += " (result code " + std::to_string(result_code) + ")";
  return text;
}

std::expected<void, AudioUtilsError> vorbis_to_wav(const std::filesystem::path& input,
                                                   const std::filesystem::path& output, bool mono) {
  auto source = std::make_unique<Source>();
  source->file = std::fopen(input.c_str(), "rb");
  if (!source->file) {
    auto code = std::error_code(errno, std::generic_category());
    return std::unexpected(AudioUtilsError::io(code.message() + " (os error " + std::to_string(code.value()) + ")"));
  }
  std::setvbuf(source->file, nullptr, _IOFBF, 8192);

  OggVorbis_File stream;
  const ov_callbacks callbacks{&Source::read, nullptr, &Source::close, nullptr};
  if (int rc = ov_open_callbacks(source.get(), &stream, nullptr, 0, callbacks); rc < 0) {
    Source::close(source.get());
    return std::unexpected(
        vorbis_error(VorbisLibraryError::from_code(VorbisLibrary::VorbisFile, "ov_open_callbacks", rc)));
  }
  struct Clear {
    OggVorbis_File* stream;
    ~Clear() { ov_clear(stream); }
  } clear{&stream};

  const vorbis_info* info = ov_info(&stream, -1);
  if (!info || info->channels < 1 || info->channels > 255 || info->rate < 1)
    return std::unexpected(AudioUtilsError{AudioUtilsError::Kind::Vorbis, "invalid Vorbis stream info"});
  const int channels = info->channels;
  auto writer = WavWriter::create(output, WavSpec{.channels = static_cast<std::uint16_t>(mono ? 1 : channels),
                                                  .sample_rate = static_cast<std::uint32_t>(info->rate),
                                                  .bits_per_sample = 32,
                                                  .format = SampleFormat::Float});
  if (!writer) return std::unexpected(AudioUtilsError::wav(writer.error()));

  int first_link = -1;
  for (;;) {
    float** pcm = nullptr;
    int link = 0;
    long frames = ov_read_float(&stream, &pcm, 4096, &link);
    if (frames == 0) break;
    if (frames < 0) {
      if (source->error) {
        auto code = std::error_code(source->error, std::generic_category());
        return std::unexpected(AudioUtilsError{AudioUtilsError::Kind::Vorbis, "I/O error: " + code.message()});
      }
      return std::unexpected(
          vorbis_error(VorbisLibraryError::from_code(VorbisLibrary::VorbisFile, "ov_read_float", static_cast<int>(frames))));
    }
    if (first_link < 0) first_link = link;
    if (link != first_link)
      return std::unexpected(AudioUtilsError{AudioUtilsError::Kind::Vorbis, "chained Ogg Vorbis streams are not supported"});
    // A link with another channel count would make the WAV file's layout wrong.
    const vorbis_info* block_info = ov_info(&stream, link);
    if (!block_info || block_info->channels != channels)
      return std::unexpected(AudioUtilsError{AudioUtilsError::Kind::Vorbis, "channel count changed inside the stream"});
    for (long k = 0; k < frames; ++k) {
      if (mono) {
        float sum = -0.0f;
        for (int c = 0; c < channels; ++c) sum += pcm[c][k];
        if (auto w = writer->write_float(sum / static_cast<float>(channels)); !w)
          return std::unexpected(AudioUtilsError::wav(w.error()));
      } else {
        for (int c = 0; c < channels; ++c)
          if (auto w = writer->write_float(pcm[c][k]); !w) return std::unexpected(AudioUtilsError::wav(w.error()));
      }
    }
  }
  if (auto done = writer->finalize(); !done) return std::unexpected(AudioUtilsError::wav(done.error()));
  return {};
}

}  // namespace audio_utils
