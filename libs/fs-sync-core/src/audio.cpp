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

#include "fs-sync-core/layout.hpp"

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

AudioIoError from_vault(const VaultError& error) { return {error.to_string(), error.code}; }
AudioIoError outside_error() { return from_vault(VaultError::path(path_code::path_outside_base)); }

// A directory that is not there answers `value`, as a session without audio does.
template <class T>
std::expected<T, AudioIoError> missing_or(const VaultError& error, T value) {
  if (error.kind == VaultError::Kind::Io && error.code == std::errc::no_such_file_or_directory) return value;
  return std::unexpected(from_vault(error));
}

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

SessionAudioFile::~SessionAudioFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::optional<std::string>, AudioIoError> session_audio_name(const VaultDir& session_dir) {
  for (const auto name : kMainAudioNames) {
    auto status = entry_status(session_dir, name);
    if (!status) continue;
    if (status->kind == EntryStatus::Kind::outside) return std::unexpected(outside_error());
    if (status->kind == EntryStatus::Kind::inside) return std::optional<std::string>(std::string(name));
  }
  return std::optional<std::string>();
}

std::expected<std::optional<SessionAudioFile>, AudioIoError> open_session_audio(const VaultDir& session_dir) {
  auto name = session_audio_name(session_dir);
  if (!name) return std::unexpected(name.error());
  if (!*name) return std::optional<SessionAudioFile>();
  auto fd = open_file_in(session_dir, **name, O_RDONLY);
  if (!fd) return std::unexpected(from_vault(fd.error()));
  return std::optional<SessionAudioFile>(SessionAudioFile(*fd, std::move(**name)));
}

std::optional<fs::path> find_session_audio(const fs::path& session_dir) {
  auto dir = open_vault_root(session_dir);
  if (!dir) return std::nullopt;
  auto name = session_audio_name(*dir);
  if (!name || !*name) return std::nullopt;
  return session_dir / **name;
}

std::expected<bool, AudioIoError> session_audio_exists(const VaultDir& session_dir) {
  bool found = false;
  for (const auto name : kMainAudioNames) {
    auto status = entry_status(session_dir, name);
    if (!status) return std::unexpected(from_vault(status.error()));
    if (status->kind == EntryStatus::Kind::outside) return std::unexpected(outside_error());
    found = found || status->kind == EntryStatus::Kind::inside;
  }
  return found;
}

std::expected<bool, AudioIoError> session_audio_exists(const fs::path& session_dir) {
  auto dir = open_vault_root(session_dir);
  if (!dir) return missing_or(dir.error(), false);
  return session_audio_exists(*dir);
}

std::expected<std::optional<AudioFileMetadata>, AudioIoError> session_audio_metadata(const VaultDir& session_dir) {
  auto audio = open_session_audio(session_dir);
  if (!audio) return std::unexpected(audio.error());
  if (!*audio) return std::optional<AudioFileMetadata>();
  const std::string& name = (*audio)->name();
  const std::string content_type = name == "audio.mp3" ? "audio/mpeg" : name == "audio.wav" ? "audio/wav" : "audio/ogg";
  const int fd = (*audio)->fd();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> block(65536);
  std::uint64_t count = 0;
  while (true) {
    const auto got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_errno(errno));
    }
    if (got == 0) break;
    if (__builtin_add_overflow(count, static_cast<std::uint64_t>(got), &count))
      return std::unexpected(own_error("audio_file_too_large", std::errc::file_too_large));
    crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(got));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  std::string hex;
  hex.reserve(64);
  for (unsigned char byte : digest) hex += fmt::format("{:02x}", byte);
  return AudioFileMetadata{name, content_type, count, std::move(hex)};
}

std::expected<std::optional<AudioFileMetadata>, AudioIoError> session_audio_metadata(const fs::path& session_dir) {
  auto dir = open_vault_root(session_dir);
  if (!dir) return missing_or(dir.error(), std::optional<AudioFileMetadata>());
  return session_audio_metadata(*dir);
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

namespace {

// Copies the open source file into a new `name` of `target` (never over anything standing there).
std::expected<void, AudioIoError> copy_into(const SessionAudioFile& source, const VaultDir& target) {
  const int out = ::openat(target.fd(), source.name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) return std::unexpected(errno == EEXIST ? own_error("audio_target_exists", std::errc::file_exists) : io_error_errno(errno));
  std::vector<char> block(65536);
  int error = 0;
  while (error == 0) {
    const auto got = ::read(source.fd(), block.data(), block.size());
    if (got < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    if (got == 0) break;
    for (std::size_t done = 0; done < static_cast<std::size_t>(got) && error == 0;) {
      const auto put = ::write(out, block.data() + done, static_cast<std::size_t>(got) - done);
      if (put < 0) {
        if (errno != EINTR) error = errno;
        continue;
      }
      done += static_cast<std::size_t>(put);
    }
  }
  ::close(out);
  if (error == 0) return {};
  ::unlinkat(target.fd(), source.name().c_str(), 0);
  return std::unexpected(io_error_errno(error));
}

bool same_directory(const VaultDir& a, const VaultDir& b) {
  struct stat sa {}, sb {};
  return ::fstat(a.fd(), &sa) == 0 && ::fstat(b.fd(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The copy, with the target directory opened (and made) only once the source has a recording.
template <class OpenTarget>
std::expected<bool, AudioIoError> copy_audio(const VaultDir& source_dir, OpenTarget open_target) {
  auto source = open_session_audio(source_dir);
  if (!source) return std::unexpected(source.error());
  if (!*source) return false;
  auto target = open_target();
  if (!target) return std::unexpected(from_vault(target.error()));
  auto taken = session_audio_exists(*target);
  if (!taken) return std::unexpected(taken.error());
  if (*taken) return std::unexpected(own_error("audio_target_exists", std::errc::file_exists));
  if (same_directory(source_dir, *target)) return std::unexpected(own_error("audio_copy_same_path", std::errc::invalid_argument));
  if (auto copied = copy_into(**source, *target); !copied) return std::unexpected(copied.error());
  return true;
}

}  // namespace

std::expected<AudioSourceMetadata, AudioIoError> read_audio_source_metadata(const fs::path& path,
                                                                            const AudioSourceGate& allowed) {
  const auto refused = [] { return std::unexpected(own_error(kAudioSourceNotAllowed, std::errc::permission_denied)); };
  const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return refused();
  const SessionAudioFile held(fd, {});
  const auto real = real_path_of(fd);
  if (!real || !allowed(*real)) return refused();
  return read_audio_source_metadata(held.path());
}

std::expected<bool, AudioIoError> copy_session_audio(const fs::path& sessions_base, std::string_view source_id,
                                                     std::string_view target_id) {
  auto source = open_session_dir(sessions_base, source_id);
  if (!source) return missing_or(source.error(), false);
  return copy_audio(*source, [&] { return open_session_dir(sessions_base, target_id, Missing::create); });
}

std::expected<bool, AudioIoError> copy_session_audio(const fs::path& source_session_dir, const fs::path& target_session_dir) {
  auto source = open_vault_root(source_session_dir);
  if (!source) return missing_or(source.error(), false);
  return copy_audio(*source, [&] { return open_vault_root(target_session_dir, Missing::create); });
}

std::expected<bool, AudioIoError> delete_session_audio(const VaultDir& session_dir, AudioEntries entries) {
  // An entry of the audio names as it stands (lstat): a link or a file goes as itself.
  const auto lstat_of = [&](std::string_view name, struct stat& info) {
    return ::fstatat(session_dir.fd(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  };
  const auto removable = [&](std::string_view name) {
    struct stat info {};
    return lstat_of(name, info) && (entries == AudioEntries::any || S_ISREG(info.st_mode));
  };
  const auto remove_name = [&](std::string_view name) -> std::expected<void, AudioIoError> {
    struct stat info {};
    if (!lstat_of(name, info)) return {};
    const int flags = S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0;
    if (::unlinkat(session_dir.fd(), std::string(name).c_str(), flags) != 0 && errno != ENOENT)
      return std::unexpected(io_error_errno(errno));
    return {};
  };
  struct stat recovery {};
  const bool had_recovery = lstat_of(kAudioRecoveryDir, recovery);
  if (auto removed = remove_entry(session_dir, kAudioRecoveryDir); !removed) return std::unexpected(from_vault(removed.error()));
  // The main recording as the lookup finds it (a dangling link is none), when it may go.
  std::optional<std::string_view> main;
  for (const auto name : kMainAudioNames) {
    auto status = entry_status(session_dir, name);
    if (!status) return std::unexpected(from_vault(status.error()));
    if (status->kind == EntryStatus::Kind::absent) continue;
    if (removable(name)) main = name;
    break;
  }
  for (const auto name : kAudioNames) {
    if (main && name == *main) continue;
    auto status = entry_status(session_dir, name);
    if (!status) return std::unexpected(from_vault(status.error()));
    if (status->kind != EntryStatus::Kind::absent && removable(name))
      if (auto removed = remove_name(name); !removed) return std::unexpected(removed.error());
  }
  if (main)
    if (auto removed = remove_name(*main); !removed) return std::unexpected(removed.error());
  if (::unlinkat(session_dir.fd(), std::string(kDeleteAudioMarker).c_str(), 0) != 0 && errno != ENOENT)
    return std::unexpected(io_error_errno(errno));
  return had_recovery || main.has_value();
}

std::expected<bool, AudioIoError> delete_session_audio(const fs::path& session_dir, AudioEntries entries) {
  auto dir = open_vault_root(session_dir);
  if (!dir) return missing_or(dir.error(), false);
  return delete_session_audio(*dir, entries);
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
                                                              const VaultDir& session_dir, const fs::path& source) {
  const std::string id(session_id);
  ImportProgressThrottle throttle;
  emit(AudioImportStarted{id});
  // The encoder takes paths: they lead through the open directory, so a session folder swapped for a
  // link meanwhile is not followed. It replaces a stale temporary (a link too) before it writes.
  const fs::path target = session_dir.fd_path() / "audio.mp3";
  const fs::path temporary = session_dir.fd_path() / "audio.mp3.tmp";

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
    return session_dir.path() / "audio.mp3";
  };
  auto result = run();
  if (!result) {
    (void)::unlinkat(session_dir.fd(), "audio.mp3.tmp", 0);
    emit(AudioImportFailed{id, result.error().to_string()});
    return result;
  }
  emit(AudioImportCompleted{id});
  return result;
}

std::expected<fs::path, AudioImportError> import_session_audio(const AudioImportEmitter& emit, std::string_view session_id,
                                                              const fs::path& session_dir, const fs::path& source) {
  auto dir = open_vault_root(session_dir, Missing::create);
  if (!dir) {
    emit(AudioImportStarted{std::string(session_id)});  // a folder that cannot be made reports only the start
    return std::unexpected(AudioImportError{AudioImportError::Kind::Io, dir.error().to_string()});
  }
  return import_session_audio(emit, session_id, *dir, source);
}

}  // namespace fs_sync_core
