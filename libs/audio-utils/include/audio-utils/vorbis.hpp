#pragma once
// Ogg Vorbis to WAV: decodes a file front to back (not seekable) into a 32-bit float WAV file,
// keeping the channels or averaging them into one.
#include "audio-utils/error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace audio_utils {

enum class VorbisLibrary { Ogg, Vorbis, VorbisEnc, VorbisFile };

enum class VorbisErrorKind {
  False, Eof, Hole, Io, InternalFault, NotImplemented, InvalidValue, NotVorbis, BadHeader,
  BadVorbisVersion, NotAudio, BadPacket, BadLink, NotSeekable, Other,
};

// A failed library call: which library and function, and what its negative return code means.
struct VorbisLibraryError {
  VorbisLibrary library;
  std::string function;
  VorbisErrorKind kind;
  int result_code = 0;  // kept for `Other`

  static VorbisLibraryError from_code(VorbisLibrary library, std::string function, int code);
  std::string to_string() const;
};

std::string_view kind_name(VorbisErrorKind kind);

// Creates or truncates `output`. On a failure after the WAV file was created, the file keeps the
// samples written so far with a matching header.
std::expected<void, AudioUtilsError> vorbis_to_wav(const std::filesystem::path& input,
                                                   const std::filesystem::path& output, bool mono);

}  // namespace audio_utils
