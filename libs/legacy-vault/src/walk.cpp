// The walk of the earlier library.
#include "legacy-vault/walk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include <base/utf8.hpp>

#include "legacy-vault/reader.hpp"
#include "legacy-vault/row_helpers.hpp"
#include "readers.hpp"

namespace legacy_vault {
namespace {

namespace fs = std::filesystem;

struct Walk {
  fs::path root;
  fs::path canonical_root;
  std::set<std::pair<dev_t, ino_t>> visited;  // folders entered, so a link loop is entered once
  std::vector<LegacySource> sources;
  std::vector<LegacyDocumentBaseline> baselines;
};

bool lies_inside(const fs::path& canonical_root, const fs::path& target) {
  auto r = canonical_root.begin();
  auto t = target.begin();
  for (; r != canonical_root.end(); ++r, ++t) {
    if (t == target.end() || *r != *t) return false;
  }
  return true;
}

// A link is followed only when what it names lies inside the root.
bool link_stays_inside(const Walk& walk, const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return true;
  auto target = fs::canonical(path, ec);
  return !ec && lies_inside(walk.canonical_root, target);
}

bool ends_in_md(std::string_view name) { return name.size() >= 3 && name.ends_with(".md"); }

std::optional<SessionDocument> document_of_file(const fs::path& root, const fs::path& path) {
  auto bytes = read_legacy_source_file(path);
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
  auto rows = legacy_document_from_markdown(root, path, *bytes, legacy_source_sha256(*bytes));
  if (!rows || rows->rows.empty()) return std::nullopt;
  auto* document = std::get_if<SessionDocument>(&rows->rows.front());
  if (document == nullptr) return std::nullopt;
  return std::move(*document);
}

// A file named exactly ".md" against the "_summary.md" beside it; nothing on any problem.
std::optional<LegacyDocumentBaseline> read_legacy_summary_pair(const fs::path& root, const fs::path& path,
                                                               const std::string& source_path) {
  if (path.filename().native() != ".md") return std::nullopt;
  const auto summary_path = path.parent_path() / "_summary.md";
  auto note = document_of_file(root, path);
  if (!note) return std::nullopt;
  auto summary = document_of_file(root, summary_path);
  if (!summary || note->id != summary->id || note->session_id != summary->session_id) return std::nullopt;
  const bool body_adds_nothing = is_blank_legacy_text(note->body) ||
                                 (!is_blank_legacy_text(summary->body) && note->body == summary->body);
  const bool title_adds_nothing =
      base::trim_unicode_white_space(note->title).empty() ||
      (!base::trim_unicode_white_space(summary->title).empty() && note->title == summary->title);
  LegacyDocumentBaseline baseline;
  baseline.earlier_source_path = source_path;
  baseline.source_path = legacy_relative_source_path(root, summary_path);
  baseline.document = std::move(*note);
  baseline.superseded = body_adds_nothing && title_adds_nothing;
  return baseline;
}

std::optional<std::string> walk_legacy_folder(Walk& walk, const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return ec.message();
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) return ec.message();
    names.push_back(entries->path().filename().native());
  }
  if (ec) return ec.message();
  std::sort(names.begin(), names.end());  // by bytes

  for (const auto& name : names) {
    const auto path = folder / name;
    struct stat info{};
    const bool is_folder = ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (is_folder) {
      if (!link_stays_inside(walk, path)) continue;
      if (!walk.visited.emplace(info.st_dev, info.st_ino).second) continue;
      if (auto failed = walk_legacy_folder(walk, path)) return failed;
      continue;
    }
    if (!link_stays_inside(walk, path)) continue;
    auto source_path = legacy_relative_source_path(walk.root, path);
    if (auto baseline = read_legacy_summary_pair(walk.root, path, source_path)) {
      const bool superseded = baseline->superseded;
      walk.baselines.push_back(std::move(*baseline));
      if (superseded) continue;
    }
    if (auto kind = classify_legacy_source_path(source_path)) {
      walk.sources.push_back(LegacySource{path, std::move(source_path), *kind});
    }
  }
  return std::nullopt;
}

std::tuple<std::string_view, int, std::string_view> sort_key(const LegacySource& source) {
  std::string_view path = source.source_path;
  std::string_view group = path;
  int rank = 1;
  switch (source.kind) {
    case LegacySourceKind::session_meta:
    case LegacySourceKind::session_document:
    case LegacySourceKind::transcript: {
      const auto slash = path.rfind('/');
      if (slash != std::string_view::npos) group = path.substr(0, slash);
      if (source.kind == LegacySourceKind::session_meta) rank = 0;
      if (source.kind == LegacySourceKind::session_document && path.ends_with("/.md")) rank = 2;
      break;
    }
    case LegacySourceKind::attachment: {
      const auto at = path.find("/attachments/");
      if (at != std::string_view::npos) group = path.substr(0, at);
      break;
    }
    default:
      break;
  }
  return {group, rank, path};
}

}  // namespace

std::optional<LegacySourceKind> classify_legacy_source_path(std::string_view source_path) {
  std::vector<std::string_view> parts;
  for (std::string_view rest = source_path;;) {
    const auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const auto first = parts.front();
  const auto last = parts.back();
  if (parts.size() == 1) {
    if (first == "calendars.json") return LegacySourceKind::calendar;
    if (first == "events.json") return LegacySourceKind::event;
    if (first == "templates.json") return LegacySourceKind::template_;
    if (first == "tasks.json") return LegacySourceKind::tasks;
    if (first == "daily_notes.json") return LegacySourceKind::daily_notes;
    if (first == "settings.json") return LegacySourceKind::settings;
    return std::nullopt;
  }
  if (first == "chats") return last == "messages.json" ? std::optional(LegacySourceKind::chat) : std::nullopt;
  if (first == "humans") return ends_in_md(last) ? std::optional(LegacySourceKind::human) : std::nullopt;
  if (first == "organizations") {
    return ends_in_md(last) ? std::optional(LegacySourceKind::organization) : std::nullopt;
  }
  if (first != "sessions") return std::nullopt;
  if (std::find(parts.begin() + 1, parts.end(), "attachments") != parts.end()) return LegacySourceKind::attachment;
  if (last == "_meta.json") return LegacySourceKind::session_meta;
  if (last == "transcript.json") return LegacySourceKind::transcript;
  if (ends_in_md(last)) return LegacySourceKind::session_document;
  return std::nullopt;
}

std::expected<LegacyLibrary, std::string> list_legacy_sources(const std::filesystem::path& root) {
  struct stat info{};
  if (::stat(root.c_str(), &info) != 0) return LegacyLibrary{};
  Walk walk;
  walk.root = root;
  std::error_code ec;
  walk.canonical_root = fs::canonical(root, ec);
  if (ec) walk.canonical_root = root;
  walk.visited.emplace(info.st_dev, info.st_ino);
  if (auto failed = walk_legacy_folder(walk, root)) return std::unexpected(std::move(*failed));
  std::stable_sort(walk.sources.begin(), walk.sources.end(),
                   [](const LegacySource& a, const LegacySource& b) { return sort_key(a) < sort_key(b); });
  std::stable_sort(walk.baselines.begin(), walk.baselines.end(),
                   [](const LegacyDocumentBaseline& a, const LegacyDocumentBaseline& b) {
                     return a.earlier_source_path < b.earlier_source_path;
                   });
  return LegacyLibrary{std::move(walk.sources), std::move(walk.baselines)};
}

}  // namespace legacy_vault
