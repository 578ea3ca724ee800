#pragma once
// Reading the log back for the front end: where the logs are, and the newest lines across app.log
// and app.log.1 ... app.log.5.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tracing {

inline constexpr std::size_t LOG_CONTENT_MAX_LINES = 300;

// The logs directory as UTF-8 text (created when missing); errors as resolve_logs_dir gives them, or
// "path contains invalid UTF-8 characters".
std::expected<std::string, std::string> logs_dir_text(const std::string& identifier);

// The newest LOG_CONTENT_MAX_LINES lines of the log files in `logs_dir`, oldest first, joined by
// "\n" without a final one; nothing when there are none. Files that are missing, unreadable or not
// UTF-8 are skipped; older files are opened only while lines are still wanted.
std::optional<std::string> collect_log_content(const std::filesystem::path& logs_dir);

// collect_log_content of the resolved logs directory.
std::expected<std::optional<std::string>, std::string> read_log_content(const std::string& identifier);

}  // namespace tracing
