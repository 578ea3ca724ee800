#include "detect/installed_apps.hpp"

#include "detect/meeting_ax/text.hpp"

#include <base/utf8.hpp>

#include <fstream>
#include <map>
#include <set>
#include <system_error>

namespace detect {

namespace {

// A key file value with its escapes (\s \n \t \r \\) resolved.
std::string unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

std::string_view trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxDesktopFileBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto read = static_cast<std::size_t>(in.gcount());
  if (read > kMaxDesktopFileBytes) return std::nullopt;
  bytes.resize(read);
  return bytes;
}

// "a/b.desktop" under the directory gives the desktop file id "a-b.desktop".
std::string desktop_file_id(const std::filesystem::path& relative) {
  auto id = relative.generic_string();
  for (char& c : id)
    if (c == '/') c = '-';
  return id;
}

}  // namespace

std::optional<DesktopEntry> read_desktop_entry(std::string_view text) {
  if (!base::is_valid_utf8(text)) return std::nullopt;
  DesktopEntry entry;
  bool in_group = false;
  bool found = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_ascii(line);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[')) {
      in_group = line == "[Desktop Entry]";
      // Only the first such group counts; a later repetition is malformed and ignored.
      if (in_group && found) in_group = false;
      found = found || in_group;
      continue;
    }
    if (!in_group) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trim_ascii(line.substr(0, equals));
    const auto value = unescaped(trim_ascii(line.substr(equals + 1)));
    if (key == "Type") {
      entry.type = value;
    } else if (key == "Name") {
      entry.name = value;
    } else if (key == "NoDisplay") {
      entry.no_display = value == "true";
    } else if (key == "Hidden") {
      entry.hidden = value == "true";
    }
  }
  if (!found) return std::nullopt;
  return entry;
}

std::optional<InstalledApp> desktop_application(const DesktopEntry& entry, std::string id) {
  if (entry.type != "Application" || entry.no_display || entry.hidden || !entry.name) return std::nullopt;
  const auto name = trim_text(*entry.name);
  if (name.empty()) return std::nullopt;
  return InstalledApp{std::move(id), std::string(name)};
}

std::vector<ApplicationsDir> applications_dirs(const std::function<std::optional<std::string>(const char*)>& env) {
  std::vector<ApplicationsDir> dirs;
  auto data_home = env("XDG_DATA_HOME");
  if (!data_home || data_home->empty()) {
    if (auto home = env("HOME"); home && !home->empty()) data_home = *home + "/.local/share";
  }
  if (data_home && !data_home->empty()) dirs.push_back({std::filesystem::path(*data_home) / "applications", "user"});
  auto data_dirs = env("XDG_DATA_DIRS");
  if (!data_dirs || data_dirs->empty()) data_dirs = "/usr/local/share:/usr/share";
  std::string_view rest = *data_dirs;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto dir = rest.substr(0, colon);
    if (!dir.empty()) dirs.push_back({std::filesystem::path(dir) / "applications", "system"});
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return dirs;
}

std::vector<InstalledApp> list_desktop_applications(const std::vector<ApplicationsDir>& dirs) {
  std::set<std::string> seen_ids;
  std::vector<InstalledApp> candidates;
  for (const auto& dir : dirs) {
    // The files of one directory in id order, so that which of two equal names stays does not
    // depend on the directory's listing order.
    std::map<std::string, std::filesystem::path> files;
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(dir.path, error), end;
    for (; !error && it != end; it.increment(error)) {
      const auto& file = it->path();
      if (file.extension() != ".desktop" || !it->is_regular_file(error)) continue;
      files.emplace(desktop_file_id(file.lexically_relative(dir.path)), file);
    }
    for (const auto& [id, file] : files) {
      if (!seen_ids.insert(id).second) continue;
      const auto text = read_small_file(file);
      if (!text) continue;
      const auto entry = read_desktop_entry(*text);
      if (!entry) continue;
      if (auto app = desktop_application(*entry, "linux:" + dir.label + ":" + id)) candidates.push_back(std::move(*app));
    }
  }
  return unique_apps_by_name(std::move(candidates), [](const InstalledApp& app) { return unicode_lower(app.name); });
}

}  // namespace detect
