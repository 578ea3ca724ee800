#include "fs-sync-core/audio.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include <async/clock.hpp>
#include <audio-norm/encode.hpp>
#include <audio-utils/decoder.hpp>
#include <fmt/format.h>

#include "time_text.hpp"

namespace fs_sync_core {

namespace fs = std::filesystem;

namespace {

AudioIoError io_error(std::error_code code) { return {code.message(), code}; }
AudioIoError io_error_errno(int error) { return io_error(std::error_code(error, std::generic_category())); }
AudioIoError own_error(std::string_view text, std::errc code) { return {std::string(text), std::make_error_code(code)}; }

// An open regular file (links followed), reachable by a path of its own: the decoder opens that path,
// which names the very file checked, not whatever the original path names by then.
class RegularFile {
 public:
  // errno of the open, or -1 when the file is not a regular one.
  static std::expected<RegularFile, int> open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(S_ISREG(st.st_mode) ? error : -1);
    }
    return RegularFile(fd);
  }
  RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RegularFile& operator=(RegularFile&&) = delete;
  ~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  fs::path path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  explicit RegularFile(int fd) : fd_(fd) {}
  int fd_;
};

bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

std::optional<std::uint64_t> duration_ms(const audio_utils::Duration& d) {
  std::uint64_t ms = 0;
  if (__builtin_mul_overflow(d.seconds, std::uint64_t{1000}, &ms) || __builtin_add_overflow(ms, d.nanoseconds / 1'000'000u, &ms))
    return std::nullopt;
  return ms;
}

AudioImportError from_norm(const audio_norm::AudioNormError& error) {
  using K = audio_norm::AudioNormError::Kind;
  switch (error.kind) {
    case K::Io: return {AudioImportError::Kind::Io, error.message};
    case K::Decoder: return {AudioImportError::Kind::Decoder, error.message};
    case K::Resampler: return {AudioImportError::Kind::Resampler, error.message};
    case K::EmptyInput: return {AudioImportError::Kind::EmptyInput, {}};
    case K::Mp3Encoding: return {AudioImportError::Kind::Mp3Encoding, error.message};
  }
  return {AudioImportError::Kind::AudioUtils, error.to_string()};
}

// Whether the decoder takes the source, and its rate and channels are usable.
std::expected<void, AudioImportError> probe_source(const fs::path& source) {
  auto decoder = audio_utils::AudioDecoder::open_file(source);
  if (!decoder) {
    const bool io = decoder.error().kind == audio_utils::AudioUtilsError::Kind::Io;
    return std::unexpected(AudioImportError{io ? AudioImportError::Kind::Io : AudioImportError::Kind::Decoder,
                                            decoder.error().to_string()});
  }
  if (decoder->sample_rate() == 0)
    return std::unexpected(AudioImportError{AudioImportError::Kind::Decoder, "the decoder reports a sample rate of 0"});
  if (decoder->channel_count() == 0) return std::unexpected(AudioImportError{AudioImportError::Kind::InvalidChannelCount, {}});
  return {};
}

}  // namespace

std::string AudioImportError::to_string() const {
  switch (kind) {
    case Kind::UnsupportedChannelCount: return "audio_import_unsupported_channel_count";
    case Kind::InvalidChannelCount: return "audio_import_invalid_channel_count";
    case Kind::EmptyInput: return "audio_import_empty_input";
    case Kind::Mp3Encoding: return "audio_import_mp3_encode: " + message;
    case Kind::Converter: return "audio_import_afconvert_failed: " + message;
    case Kind::SourceNotAFile: return "audio_source_not_a_file";
    default: return message;
  }
}

std::string audio_time_text(std::int64_t seconds, std::uint32_t nanoseconds) {
  return utc_time_text(seconds, nanoseconds, TimeFraction::fewest_digits_offset);
}

std::optional<fs::path> find_session_audio(const fs::path& session_dir) {
  for (const auto name : kMainAudioNames) {
    std::error_code ec;
    const auto candidate = session_dir / name;
    const auto status = fs::status(candidate, ec);
    if (!ec && fs::exists(status)) return candidate;
  }
  return std::nullopt;
}

std::expected<bool, AudioIoError> session_audio_exists(const fs::path& session_dir) {
  bool any = false;
  std::optional<AudioIoError> failure;
  for (const auto name : kMainAudioNames) {
    std::error_code ec;
    const bool exists = fs::exists(session_dir / name, ec);
    if (ec && !failure) failure = io_error(ec);
    any = any || exists;
  }
  if (failure) return std::unexpected(*failure);
  return any;
}

std::expected<std::optional<AudioFileMetadata>, AudioIoError> session_audio_metadata(const fs::path& session_dir) {
  const auto audio = find_session_audio(session_dir);
  if (!audio) return std::optional<AudioFileMetadata>();
  const std::string name = audio->filename().native();
  const std::string content_type = name == "audio.mp3" ? "audio/mpeg" : name == "audio.wav" ? "audio/wav" : "audio/ogg";
  const int fd = ::open(audio->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error_errno(errno));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> block(65536);
  std::uint64_t count = 0;
  while (true) {
    const auto got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(io_error_errno(error));
    }
    if (got == 0) break;
    if (__builtin_add_overflow(count, static_cast<std::uint64_t>(got), &count)) {
      ::close(fd);
      return std::unexpected(own_error("audio_file_too_large", std::errc::file_too_large));
    }
    crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(got));
  }
  ::close(fd);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  std::string hex;
  hex.reserve(64);
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return AudioFileMetadata{name, content_type, count, std::move(hex)};
}

std::expected<AudioSourceMetadata, AudioIoError> read_audio_source_metadata(const fs::path& path) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &stx) != 0)
    return std::unexpected(io_error_errno(errno));
  AudioSourceMetadata out;
  if (stx.stx_mask & STATX_BTIME) out.created_at = audio_time_text(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec);
  if (stx.stx_mask & STATX_MTIME) out.modified_at = audio_time_text(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
  auto file = RegularFile::open(path);
  if (!file) return out;
  if (auto decoder = audio_utils::AudioDecoder::open_file(file->path())) {
    if (auto total = decoder->total_duration()) out.duration_ms = duration_ms(*total);
  }
  return out;
}

std::expected<bool, AudioIoError> copy_session_audio(const fs::path& source_session_dir, const fs::path& target_session_dir) {
  const auto source = find_session_audio(source_session_dir);
  if (!source) return false;
  auto taken = session_audio_exists(target_session_dir);
  if (!taken) return std::unexpected(taken.error());
  if (*taken) return std::unexpected(own_error("audio_target_exists", std::errc::file_exists));
  std::error_code ec;
  fs::create_directories(target_session_dir, ec);
  if (ec) return std::unexpected(io_error(ec));
  if (!source->has_filename()) return std::unexpected(own_error("audio_source_filename_missing", std::errc::invalid_argument));
  const fs::path destination = target_session_dir / source->filename();
  if (same_path(destination, *source)) return std::unexpected(own_error("audio_copy_same_path", std::errc::invalid_argument));
  fs::copy_file(*source, destination, ec);
  if (ec) return std::unexpected(io_error(ec));
  return true;
}

std::expected<bool, AudioIoError> delete_session_audio(const fs::path& session_dir, AudioEntries entries) {
  std::error_code ec;
  const auto removable = [&](const fs::path& path) {
    std::error_code status_ec;
    return entries == AudioEntries::any || fs::is_regular_file(fs::symlink_status(path, status_ec));
  };
  // remove_all removes a link named like the directory as a link, never what it points to.
  const auto removed = fs::remove_all(session_dir / kAudioRecoveryDir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return std::unexpected(io_error(ec));
  const bool had_recovery = !ec && removed > 0;
  auto main = find_session_audio(session_dir);
  if (main && !removable(*main)) main.reset();
  for (const auto name : kAudioNames) {
    const auto path = session_dir / name;
    if (main && same_path(path, *main)) continue;
    const bool exists = fs::exists(path, ec);
    if (ec) return std::unexpected(io_error(ec));
    if (exists && removable(path) && (fs::remove(path, ec), ec)) return std::unexpected(io_error(ec));
  }
  if (main && (fs::remove(*main, ec), ec)) return std::unexpected(io_error(ec));
  fs::remove(session_dir / kDeleteAudioMarker, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_error(ec));
  return had_recovery || main.has_value();
}

ImportProgressThrottle::ImportProgressThrottle() : last_time_(async::Clock::global().now()) {}

bool ImportProgressThrottle::take(double fraction) {
  const auto now = async::Clock::global().now();
  if (fraction - last_fraction_ < 0.01 && now - last_time_ < std::chrono::milliseconds(100)) return false;
  last_fraction_ = fraction;
  last_time_ = now;
  return true;
}

std::expected<fs::path, AudioImportError> import_session_audio(const AudioImportEmitter& emit, std::string_view session_id,
                                                              const fs::path& session_dir, const fs::path& source) {
  const std::string id(session_id);
  ImportProgressThrottle throttle;
  emit(AudioImportStarted{id});
  std::error_code ec;
  fs::create_directories(session_dir, ec);
  if (ec) return std::unexpected(AudioImportError{AudioImportError::Kind::Io, ec.message()});
  const fs::path target = session_dir / "audio.mp3";
  const fs::path temporary = session_dir / "audio.mp3.tmp";

  const audio_norm::Progress report_import_progress = [&](double fraction) {
    if (throttle.take(fraction)) emit(AudioImportProgress{id, fraction});
  };

  auto run = [&]() -> std::expected<fs::path, AudioImportError> {
    auto file = RegularFile::open(source);
    if (!file) {
      if (file.error() < 0) return std::unexpected(AudioImportError{AudioImportError::Kind::SourceNotAFile, {}});
      return std::unexpected(AudioImportError{AudioImportError::Kind::Io, std::generic_category().message(file.error())});
    }
    if (auto probed = probe_source(file->path()); !probed) return std::unexpected(probed.error());
    auto encoded = audio_norm::normalize_to_mp3(file->path(), temporary, target, std::nullopt, report_import_progress);
    if (!encoded) return std::unexpected(from_norm(encoded.error()));
    return target;
  };
  auto result = run();
  if (!result) {
    if (fs::exists(fs::symlink_status(temporary, ec))) fs::remove(temporary, ec);
    emit(AudioImportFailed{id, result.error().to_string()});
    return result;
  }
  emit(AudioImportCompleted{id});
  return result;
}

}  // namespace fs_sync_core
