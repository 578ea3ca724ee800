#include "listener-core/recorder/disk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

#include <base/log.hpp>
#include <base/uuid.hpp>
#include <fs-sync-core/audio.hpp>
#include <base/utf8.hpp>
#include <base/uuid.hpp>

#include "listener-core/session/lifecycle.hpp"

namespace listener_core {

namespace fs = std::filesystem;

namespace {

ChunkError error_of(const std::error_code& ec, const fs::path& path) {
  return ChunkError{ec.message() + ": " + path.string()};
}

void fsync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

enum class HeaderCheck { readable, unreadable, unsupported };

std::uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Reads the RIFF/WAVE header up to the data chunk. Unreadable: missing tags or format chunk,
// inconsistent fields, or a header cut short. Unsupported: a format this reader does not take.
HeaderCheck check_wav_header(std::ifstream& in, std::string& detail) {
  std::array<unsigned char, 12> riff{};
  if (!in.read(reinterpret_cast<char*>(riff.data()), riff.size())) return detail = "header cut short", HeaderCheck::unreadable;
  if (std::memcmp(riff.data(), "RIFF", 4) != 0 || std::memcmp(riff.data() + 8, "WAVE", 4) != 0) {
    return detail = "no RIFF/WAVE tags", HeaderCheck::unreadable;
  }
  bool have_format = false;
  while (true) {
    std::array<unsigned char, 8> chunk{};
    if (!in.read(reinterpret_cast<char*>(chunk.data()), chunk.size())) {
      return detail = "end of file inside the header", HeaderCheck::unreadable;
    }
    const std::uint32_t size = le32(chunk.data() + 4);
    if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
      if (size < 16) return detail = "format chunk too short", HeaderCheck::unreadable;
      std::array<unsigned char, 16> fmt{};
      if (!in.read(reinterpret_cast<char*>(fmt.data()), fmt.size())) return detail = "header cut short", HeaderCheck::unreadable;
      const auto tag = le16(fmt.data());
      const auto channels = le16(fmt.data() + 2);
      const auto rate = le32(fmt.data() + 4);
      const auto block_align = le16(fmt.data() + 12);
      const auto bits = le16(fmt.data() + 14);
      if (channels == 0 || rate == 0 || bits == 0 || block_align != channels * ((bits + 7) / 8)) {
        return detail = "inconsistent format fields", HeaderCheck::unreadable;
      }
      if (tag != 1 && tag != 3 && tag != 0xFFFE) return detail = "unsupported WAV format " + std::to_string(tag), HeaderCheck::unsupported;
      if (bits > 32) return detail = "sample too wide", HeaderCheck::unsupported;
      in.seekg(size - 16 + (size & 1), std::ios::cur);
      have_format = true;
    } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
      if (!have_format) return detail = "no format chunk", HeaderCheck::unreadable;
      return HeaderCheck::readable;
    } else {
      in.seekg(size + (size & 1), std::ios::cur);
    }
    if (!in) return detail = "end of file inside the header", HeaderCheck::unreadable;
  }
}

std::expected<void, ChunkError> copy_exclusive(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(error_of(std::error_code(errno, std::generic_category()), from));
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return std::unexpected(error_of(std::error_code(err, std::generic_category()), to));
  }
  std::array<char, 8192> buffer{};
  std::expected<void, ChunkError> outcome;
  while (true) {
    const auto got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      outcome = std::unexpected(error_of(std::error_code(errno, std::generic_category()), from));
      break;
    }
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const auto put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        outcome = std::unexpected(error_of(std::error_code(errno, std::generic_category()), to));
        break;
      }
      done += put;
    }
    if (!outcome) break;
  }
  ::close(in);
  if (::close(out) != 0 && outcome) outcome = std::unexpected(error_of(std::error_code(errno, std::generic_category()), to));
  return outcome;
}

}  // namespace

void sync_parent_dir(const fs::path& path) {
  if (!path.has_parent_path()) return;
  fsync_path(path.parent_path(), O_DIRECTORY);
}

void sync_file_best_effort(const fs::path& path) { fsync_path(path, 0); }

bool is_purged_audio_entry(std::string_view name, bool is_regular_file) {
  if (name == kRecoveryDirName) return true;
  if (!is_regular_file) return false;
  if (name == "audio.mp3.tmp" || name == "audio.wav.tmp") return true;
  if (!name.starts_with("audio.") && !name.starts_with("audio_")) return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto extension = name.substr(dot + 1);
  for (std::string_view allowed : {"wav", "mp3", "ogg", "m4a", "opus", "flac"}) {
    if (extension == allowed) return true;
  }
  return false;
}

// The vault's audio deletion (fs_sync_core::delete_session_audio) with this library's contract: its
// wider net (the recorder's other "audio.<ext>" and "audio_<name>.<ext>" files) goes first, then
// the vault removes the recovery chunks, its seven audio names and, last, the marker, so a purge cut
// short keeps the marker and is retried. Only regular files go: a link or a folder under an audio
// name stays, as it always has here (the vault removes such a link). The vault's true/false answer
// does not matter here; a missing folder is no error.
std::expected<void, ChunkError> purge_session_audio(const fs::path& session_dir) {
  std::error_code ec;
  const bool exists = fs::exists(fs::symlink_status(session_dir, ec));
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(error_of(ec, session_dir));
  if (!exists) return {};
  fs::directory_iterator it(session_dir, ec);
  if (ec) return std::unexpected(error_of(ec, session_dir));
  std::vector<fs::path> doomed;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(error_of(ec, session_dir));
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(error_of(ec, it->path()));
    const std::string name = it->path().filename().native();
    if (name == fs_sync_core::kAudioRecoveryDir) continue;
    if (is_purged_audio_entry(name, fs::is_regular_file(status))) doomed.push_back(it->path());
  }
  if (ec) return std::unexpected(error_of(ec, session_dir));
  for (const auto& path : doomed) {
    fs::remove(path, ec);  // regular files only: a link is never among them
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(error_of(ec, path));
  }
  auto deleted = fs_sync_core::delete_session_audio(session_dir, fs_sync_core::AudioEntries::regular_files_only);
  if (!deleted) return std::unexpected(ChunkError{deleted.error().to_string() + ": " + session_dir.string()});
  return {};
}

std::expected<fs::path, ChunkError> move_recording_aside(const fs::path& recording) {
  const auto uuid = base::new_uuid_v4();
  if (!uuid) return std::unexpected(ChunkError{"no random source for the backup name"});
  const auto backup = recording.parent_path() / ("recovery-" + *uuid + ".wav");
  std::error_code ec;
  fs::create_hard_link(recording, backup, ec);
  if (ec) {
    base::log::debug(kDiskTarget, "recording_backup_copy_fallback", {{"link_error", ec.message()}});
    if (auto copied = copy_exclusive(recording, backup); !copied) return std::unexpected(copied.error());
  }
  const int fd = ::open(backup.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(error_of(std::error_code(err, std::generic_category()), backup));
  }
  ::close(fd);
  sync_parent_dir(backup);
  fs::remove(recording, ec);
  if (ec) return std::unexpected(error_of(ec, recording));
  sync_parent_dir(recording);
  return backup;
}

std::expected<bool, ChunkError> preserve_unreadable_recording(const fs::path& recording) {
  std::ifstream in(recording, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return false;
    return std::unexpected(error_of(std::error_code(errno, std::generic_category()), recording));
  }
  std::string detail;
  const auto check = check_wav_header(in, detail);
  in.close();
  if (check == HeaderCheck::readable) return false;
  if (check == HeaderCheck::unsupported) return std::unexpected(ChunkError{detail});
  if (auto moved = move_recording_aside(recording); !moved) return std::unexpected(moved.error());
  base::log::warn(kDiskTarget, "invalid_recording_preserved_for_recovery", {{"reason", detail}});
  return true;
}

std::expected<bool, ChunkError> cleanup_interrupted_captures(const fs::path& dir, const std::set<std::string>& in_use,
                                                             const CleanupOutcomeRecorder& record,
                                                             const AudioLengthDecoder& decode,
                                                             const SessionFolderRecovery& recover_folder) {
  std::error_code ec;
  const bool exists = fs::exists(dir, ec);
  if (ec) return std::unexpected(error_of(ec, dir));
  if (!exists) return false;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(error_of(ec, dir));
  bool deferred = false;
  std::optional<ChunkError> first_failure;
  const auto failed = [&](ChunkError error) {
    base::log::warn(kChunksTarget, "interrupted_capture_cleanup_failed", {{"error", error.message}});
    if (!first_failure) first_failure = std::move(error);
  };
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      failed(error_of(ec, dir));
      break;
    }
    std::error_code status_ec;
    const auto status = it->symlink_status(status_ec);
    if (status_ec) {
      failed(error_of(status_ec, it->path()));
      continue;
    }
    if (!fs::is_directory(status)) continue;  // links are never directories here
    const auto folder = it->path();
    const auto name = base::to_valid_utf8(folder.filename().native());
    const bool marked = fs::exists(folder / kDeleteMarker, status_ec);
    if (status_ec) {
      failed(error_of(status_ec, folder / kDeleteMarker));
      continue;
    }
    if (in_use.contains(name)) {
      deferred = deferred || marked;
      continue;
    }
    if (marked) {
      auto purged = purge_session_audio(folder);
      record(name, CleanupKind::Deletion, purged ? std::nullopt : std::optional<ChunkError>(purged.error()));
      if (!purged) failed(purged.error());
    } else if (base::is_uuid_text(name)) {
      auto finished = finalize_leftover_chunks(folder, decode);
      if (recover_folder) recover_folder(folder);
      record(name, CleanupKind::Recovery, finished ? std::nullopt : std::optional<ChunkError>(finished.error()));
      if (!finished) failed(finished.error());
    } else {
      auto nested = cleanup_interrupted_captures(folder, in_use, record, decode, recover_folder);
      if (!nested) {
        if (!first_failure) first_failure = nested.error();  // already logged by the nested walk
      } else {
        deferred = deferred || *nested;
      }
    }
  }
  if (first_failure) return std::unexpected(*first_failure);
  return deferred;
}

}  // namespace listener_core
