#include "transcription-plugin/subtitles.hpp"

#include <listener-core/session/lifecycle.hpp>
#include <storage/atomic_write.hpp>
#include <storage/beneath.hpp>

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace transcription_plugin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIoError = "file i/o error occurred while trying to read or write from a file: ";
constexpr std::string_view kVttFileName = "transcript.vtt";

// Line breaks as spaces, and no "-->" left.
std::string cue_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += ' ';
    } else if (c == '>' && out.ends_with("--")) {
      while (out.ends_with("--")) out.pop_back();
      out += '>';
    } else {
      out += c;
    }
  }
  return out;
}

std::string io_error(const std::string& reason) { return std::string(kIoError) + reason; }
// The system's own text for a failure that has a code.
std::string io_error(const storage::IoError& error) { return io_error(error.code ? error.code.message() : error.message); }

// The whole of an open file, which must be regular and at most kMaxSubtitleBytes; closes it.
std::expected<std::string, std::string> read_regular_file(int fd) {
  struct stat info {};
  std::string text;
  std::string failure;
  if (::fstat(fd, &info) != 0) failure = std::strerror(errno);
  else if (!S_ISREG(info.st_mode)) failure = "not a regular file";
  else if (static_cast<std::uintmax_t>(info.st_size) > kMaxSubtitleBytes) failure = "file too large";
  else {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const auto n = ::read(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    text.resize(done);
  }
  ::close(fd);
  if (!failure.empty()) return std::unexpected(io_error(failure));
  return text;
}

// `path` below one of the roots, as the root's spelling and the rest; the root is tried as given and
// with its links resolved (a file dialog may name either).
std::optional<std::pair<fs::path, fs::path>> split_at_root(const fs::path& path, std::span<const fs::path> roots) {
  if (!path.is_absolute()) return std::nullopt;
  const auto normal = path.lexically_normal();
  for (const auto& root : roots) {
    if (root.empty() || !root.is_absolute()) continue;
    std::error_code ignored;
    for (auto spelling : {root.lexically_normal(), fs::weakly_canonical(root, ignored)}) {
      if (spelling.empty()) continue;
      if (!spelling.has_filename() && spelling != spelling.root_path()) spelling = spelling.parent_path();  // "dir/"
      auto rest = normal.lexically_relative(spelling);
      if (!rest.empty() && rest != "." && storage::is_plain_relative(rest)) return std::pair{spelling, rest};
    }
  }
  return std::nullopt;
}

std::expected<std::string, std::string> read_subtitle_file(const fs::path& path, std::span<const fs::path> roots) {
  const auto split = split_at_root(path, roots);
  if (!split) return std::unexpected(io_error("not inside the home or data folder"));
  const auto& [root, rest] = *split;
  auto dir = storage::open_dir_beneath(root, rest.parent_path());
  if (!dir) return std::unexpected(io_error(dir.error()));
  auto fd = storage::open_file_in(*dir, rest.filename().native());
  if (!fd) return std::unexpected(io_error(fd.error()));
  return read_regular_file(*fd);
}

}  // namespace

std::expected<Subtitle, std::string> parse_subtitle(const fs::path& path, std::span<const fs::path> allowed_roots) {
  auto bytes = read_subtitle_file(path, allowed_roots);
  if (!bytes) return std::unexpected(bytes.error());
  auto format = subtitle_format_of_extension(path);
  if (!format) format = sniff_subtitle_format(subtitle_text_as_utf8(*bytes));
  if (!format) return std::unexpected(std::string("could not detect subtitle format automatically"));
  // Decoded again once the format is known: a WebVTT file has its own rule.
  return subtitle_from_parsed(parse_subtitle_text(*format, subtitle_text_as_utf8(*format, *bytes)));
}

std::string vtt_timestamp(std::uint64_t ms) {
  return fmt::format("{:02}:{:02}:{:02}.{:03}", ms / 3'600'000, (ms / 60'000) % 60, (ms / 1000) % 60, ms % 1000);
}

std::string vtt_file_text(std::span<const transcript::VttWord> words) {
  std::string out = "WEBVTT\n";
  for (const auto& word : words) {
    out += '\n';
    if (word.speaker) out += cue_safe(*word.speaker) + '\n';
    out += vtt_timestamp(word.start_ms) + " --> " + vtt_timestamp(word.end_ms) + '\n';
    out += cue_safe(word.text) + '\n';
  }
  return out;
}

std::expected<fs::path, std::string> export_vtt(const fs::path& sessions_dir, const std::string& session_id,
                                                std::span<const transcript::VttWord> words) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (const auto& word : words) {
    if (word.start_ms > kMax) return std::unexpected(fmt::format("start_ms {} exceeds i64::MAX", word.start_ms));
    if (word.end_ms > kMax) return std::unexpected(fmt::format("end_ms {} exceeds i64::MAX", word.end_ms));
  }
  auto dir = listener_core::open_session_dir(sessions_dir, session_id, storage::Missing::create);
  if (!dir) return std::unexpected(dir.error().to_string());
  auto written = storage::write_file_atomic_in(*dir, kVttFileName, vtt_file_text(words));
  if (!written) return std::unexpected(io_error(written.error()));
  return dir->path() / kVttFileName;
}

}  // namespace transcription_plugin
