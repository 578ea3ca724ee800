#include "tracing/log_content.hpp"

#include "tracing/install.hpp"
#include "tracing/rotating_log_writer.hpp"
#include <base/utf8.hpp>

#include <deque>
#include <fstream>
#include <iterator>
#include <vector>

namespace tracing {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

// The last `wanted` lines of `text`, newest first. A line ends at "\n" (a "\r" before it is
// dropped); a final line without "\n" counts, a final "\n" starts no empty line.
std::vector<std::string_view> tail_lines(std::string_view text, std::size_t wanted) {
  std::vector<std::string_view> lines;
  if (text.ends_with('\n')) text.remove_suffix(1);
  else if (text.empty()) return lines;
  while (lines.size() < wanted) {
    const std::size_t newline = text.rfind('\n');
    std::string_view line = newline == std::string_view::npos ? text : text.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text = text.substr(0, newline);
  }
  return lines;
}

}  // namespace

std::expected<std::string, std::string> logs_dir_text(const std::string& identifier) {
  auto dir = resolve_logs_dir(identifier);
  if (!dir) return std::unexpected(dir.error());
  std::string text = dir->string();
  if (!base::is_valid_utf8(text)) return std::unexpected("path contains invalid UTF-8 characters");
  return text;
}

std::optional<std::string> collect_log_content(const fs::path& logs_dir) {
  std::deque<std::string> lines;  // oldest first
  for (unsigned n = 0; n <= LOG_FILE_MAX_ROTATED && lines.size() < LOG_CONTENT_MAX_LINES; ++n) {
    fs::path path = logs_dir / LOG_FILE_NAME;
    if (n > 0) path += "." + std::to_string(n);
    const auto content = read_file(path);
    if (!content || !base::is_valid_utf8(*content)) continue;
    for (std::string_view line : tail_lines(*content, LOG_CONTENT_MAX_LINES - lines.size())) {
      lines.emplace_front(line);  // newest first from the file, so each goes in front
    }
  }
  if (lines.empty()) return std::nullopt;
  std::string joined = std::move(lines.front());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    joined.push_back('\n');
    joined += lines[i];
  }
  return joined;
}

std::expected<std::optional<std::string>, std::string> read_log_content(const std::string& identifier) {
  auto dir = resolve_logs_dir(identifier);
  if (!dir) return std::unexpected(dir.error());
  return collect_log_content(*dir);
}

}  // namespace tracing
