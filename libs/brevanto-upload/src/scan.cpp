#include "brevanto-upload/scan.hpp"

#include "brevanto-upload/marker.hpp"
#include "session_walk.hpp"

#include <base/log.hpp>
#include <base/utf8.hpp>
#include <base/uuid.hpp>
#include <brevanto-flac/flac.hpp>
#include <storage/read_text.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

namespace brevanto_upload {

namespace fs = std::filesystem;

namespace detail {

std::optional<std::string> utf8_name(const fs::path& path) {
  auto name = path.filename().string();
  if (name.empty() || !base::is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::optional<struct stat> regular_file_info(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return info;
}

}  // namespace detail

namespace {

constexpr std::string_view kTarget = "brevanto_upload::scan";
constexpr auto kOrphanAge = std::chrono::seconds(600);

struct Walk {
  fs::path canonical_root;
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<fs::path> out;

  bool inside_root(const fs::path& target) const {
    auto relative = target.lexically_relative(canonical_root);
    return !relative.empty() && *relative.begin() != "..";
  }

  void visit(const fs::path& dir) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    if (!visited.insert({info.st_dev, info.st_ino}).second) return;
    std::error_code error;
    fs::directory_iterator entries(dir, fs::directory_options::skip_permission_denied, error);
    if (error) return;
    bool holds_sidecar = false;
    // Links to directories are walked after the directories themselves, so that a directory reached
    // both ways is found under its own path.
    std::vector<fs::path> linked;
    for (const auto& entry : entries) {
      std::error_code entry_error;
      const auto own = entry.symlink_status(entry_error);
      if (entry_error) continue;
      if (fs::is_directory(own)) {
        visit(entry.path());
      } else if (fs::is_symlink(own) && fs::is_directory(entry.status(entry_error)) && !entry_error) {
        // A link to a directory is walked only when it leads to a place inside the root.
        auto target = fs::canonical(entry.path(), entry_error);
        if (!entry_error && inside_root(target)) linked.push_back(entry.path());
      } else if (auto name = detail::utf8_name(entry.path()); name && is_segment_sidecar_name(*name)) {
        holds_sidecar = true;
      }
    }
    for (const auto& link : linked) visit(link);
    auto name = detail::utf8_name(dir);
    if (holds_sidecar && name && base::is_uuid_text(*name)) out.push_back(dir);
  }
};

SystemTime mtime_of(const struct stat& info) {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                     std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Some for a sidecar whose time can be read: whether it was last written 600 s or more before now.
std::optional<bool> sidecar_old_enough(const fs::path& sidecar, SystemTime now) {
  struct stat info {};
  if (::stat(sidecar.c_str(), &info) != 0) return std::nullopt;
  const auto written = mtime_of(info);
  return written <= now && now - written >= kOrphanAge;
}

bool is_file(const fs::path& path) { return detail::regular_file_info(path).has_value(); }

std::vector<fs::path> sidecars_of(const fs::path& dir, bool& listed) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  listed = !error;
  if (error) return found;
  for (const auto& entry : entries)
    if (auto name = detail::utf8_name(entry.path()); name && is_segment_sidecar_name(*name)) found.push_back(entry.path());
  return found;
}

void convert_orphans(const fs::path& dir, SystemTime now, const SegmentConverter& convert) {
  bool listed = false;
  for (const auto& sidecar : sidecars_of(dir, listed)) {
    auto wav = fs::path(sidecar).replace_extension("wav");
    auto flac = fs::path(sidecar).replace_extension("flac");
    if (!is_file(wav) || is_file(flac) || !sidecar_old_enough(sidecar, now).value_or(false)) continue;
    if (auto converted = convert(wav); !converted)
      base::log::warn(kTarget, "orphan_wav_conversion_failed", {{"file", wav.string()}, {"error", converted.error()}});
  }
}

std::optional<PendingFile> pending_file(const Marker& marker, const fs::path& path) {
  auto name = detail::utf8_name(path);
  if (!name) return std::nullopt;
  auto info = detail::regular_file_info(path);
  if (!info) return std::nullopt;
  PendingFile file{path, *name, static_cast<std::uint64_t>(info->st_size), stat_mtime_unix_ms(*info)};
  auto entry = marker.files.find(*name);
  if (entry != marker.files.end() && entry->second.size == file.size &&
      entry->second.modified_unix_ms == file.modified_unix_ms)
    return std::nullopt;
  return file;
}

std::optional<std::uint64_t> manifest_start(const fs::path& dir) {
  auto text = storage::read_text_file(dir / "recording.json");
  if (!text || !*text) return std::nullopt;
  auto manifest = nlohmann::json::parse(**text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::nullopt;
  auto captures = manifest.find("captures");
  if (captures == manifest.end() || !captures->is_array() || captures->empty()) return std::nullopt;
  const auto& first = captures->front();
  if (!first.is_object()) return std::nullopt;
  auto started = first.find("started_unix_ms");
  if (started == first.end() || !started->is_number_unsigned()) return std::nullopt;
  return started->get<std::uint64_t>();
}

std::optional<PendingSession> scan_session(const fs::path& dir, SystemTime now, const SegmentConverter& convert) {
  const auto marker = load_upload_marker(dir);
  convert_orphans(dir, now, convert);

  bool listed = false;
  auto sidecars = sidecars_of(dir, listed);
  if (!listed) return std::nullopt;
  std::vector<fs::path> audio;
  std::vector<fs::path> kept_sidecars;
  for (const auto& sidecar : sidecars) {
    auto flac = fs::path(sidecar).replace_extension("flac");
    auto wav = fs::path(sidecar).replace_extension("wav");
    const bool has_flac = is_file(flac);
    // A segment still being recorded (no FLAC, sidecar young) waits for a later scan.
    if (!has_flac && !sidecar_old_enough(sidecar, now).value_or(true)) continue;
    if (has_flac) audio.push_back(flac);
    else if (is_file(wav)) audio.push_back(wav);
    kept_sidecars.push_back(sidecar);
  }
  std::ranges::sort(audio);
  std::ranges::sort(kept_sidecars);

  std::vector<fs::path> candidates = std::move(audio);
  candidates.insert(candidates.end(), kept_sidecars.begin(), kept_sidecars.end());
  for (const char* extra : {"recording.json", "meeting.json", "clock.jsonl"})
    if (is_file(dir / extra)) candidates.push_back(dir / extra);

  PendingSession session;
  for (const auto& candidate : candidates)
    if (auto file = pending_file(marker, candidate)) session.files.push_back(std::move(*file));
  if (session.files.empty()) return std::nullopt;
  auto id = detail::utf8_name(dir);
  if (!id) return std::nullopt;
  session.dir = dir;
  session.session_id = std::move(*id);
  if (auto started = manifest_start(dir)) {
    session.started_unix_ms = *started;
  } else {
    std::optional<std::uint64_t> smallest;
    for (const auto& file : session.files)
      if (auto start = name_start_ms(file.name); start && (!smallest || *start < *smallest)) smallest = start;
    session.started_unix_ms = smallest.value_or(0);
  }
  return session;
}

}  // namespace

SegmentConverter flac_segment_converter() {
  return [](const fs::path& wav) -> std::expected<void, std::string> {
    auto converted = brevanto_flac::convert_segment_to_flac(wav);
    if (!converted) return std::unexpected(converted.error().message);
    return {};
  };
}

bool is_segment_sidecar_name(std::string_view name) {
  return (name.starts_with("raw_mic.") || name.starts_with("raw_system.")) && name.ends_with(".json");
}

std::optional<std::uint64_t> name_start_ms(std::string_view name) {
  const auto first = name.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto piece = name.substr(first + 1);
  piece = piece.substr(0, piece.find('.'));
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty() || !std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

std::vector<fs::path> collect_session_dirs(const fs::path& root) {
  std::error_code error;
  Walk walk{fs::canonical(root, error), {}, {}};
  if (error) return {};
  walk.visit(root);
  return std::move(walk.out);
}

std::vector<PendingSession> scan_sessions(const fs::path& root, SystemTime now, const SegmentConverter& convert) {
  auto dirs = collect_session_dirs(root);
  std::ranges::sort(dirs);
  std::vector<PendingSession> sessions;
  for (const auto& dir : dirs)
    if (auto session = scan_session(dir, now, convert)) sessions.push_back(std::move(*session));
  return sessions;
}

}  // namespace brevanto_upload
