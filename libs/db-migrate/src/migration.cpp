#include "db-migrate/migration.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace db_migrate {
namespace {

constexpr std::array<std::string_view, 14> kSyncedTables = {
    "action_items",   "daily_notes",         "e2ee_records",        "folders",
    "humans",         "organizations",       "session_attachments", "session_documents",
    "session_participants", "session_tags",  "sessions",            "synced_preferences",
    "tags",           "transcripts"};

// Decimal signed 64-bit: digits only after one optional sign, leading zeros allowed.
std::optional<std::int64_t> parse_version(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Parse with the sign attached so that the lowest 64-bit value stays in range.
  std::string signed_digits = negative ? "-" : "";
  signed_digits.append(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  if (ec != std::errc{} || end != signed_digits.data() + signed_digits.size()) return std::nullopt;
  return value;
}

std::string_view trim_white(std::string_view line) {
  auto is_white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!line.empty() && is_white(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_white(line.back())) line.remove_suffix(1);
  return line;
}

}  // namespace

bool is_synced_table(std::string_view table) {
  return std::ranges::find(kSyncedTables, table) != kSyncedTables.end();
}

bool is_breaking_migration(std::string_view sql) {
  while (!sql.empty()) {
    const auto end = sql.find('\n');
    std::string_view line = sql.substr(0, end);
    sql = end == std::string_view::npos ? std::string_view{} : sql.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white(line);
    if (line.empty()) continue;
    if (line.size() < 2 || !line.starts_with("--")) return false;
    if (line == "-- breaking") return true;
  }
  return false;
}

std::expected<std::vector<ResolvedMigration>, MigrationError> resolve_migration_steps(
    std::span<const MigrationStep> steps, const std::function<bool(std::string_view)>& synced_table_test) {
  std::vector<ResolvedMigration> resolved;
  resolved.reserve(steps.size());
  std::map<std::int64_t, std::string_view> declared_by;
  for (const auto& step : steps) {
    if (step.synced_table && !synced_table_test(*step.synced_table))
      return std::unexpected(MigrationError::non_synced_alter_table(std::string(step.id), std::string(*step.synced_table)));
    const auto underscore = step.id.find('_');
    if (underscore == std::string_view::npos) return std::unexpected(MigrationError::invalid_step_id(std::string(step.id)));
    const auto version = parse_version(step.id.substr(0, underscore));
    const auto description = step.id.substr(underscore + 1);
    if (!version || description.empty() || *version < 1)
      return std::unexpected(MigrationError::invalid_step_id(std::string(step.id)));
    auto [it, inserted] = declared_by.emplace(*version, step.id);
    if (!inserted)
      return std::unexpected(MigrationError::duplicate_version(*version, std::string(it->second), std::string(step.id)));
    resolved.push_back({Migration{.version = *version,
                                  .description = std::string(description),
                                  .sql = step.sql,
                                  .checksum = sha384_digest(step.sql),
                                  .no_transaction = step.sql.starts_with("-- no-transaction")},
                        step});
  }
  std::ranges::stable_sort(resolved, {}, [](const ResolvedMigration& r) { return r.migration.version; });
  return resolved;
}

StepOptionsMap build_step_options(std::span<const ResolvedMigration> resolved) {
  StepOptionsMap options;
  for (const auto& entry : resolved) {
    options[entry.migration.version] = StepOptions{
        .synced_table = entry.step.synced_table ? std::optional<std::string>(*entry.step.synced_table) : std::nullopt,
        .breaking = is_breaking_migration(entry.migration.sql)};
  }
  return options;
}

}  // namespace db_migrate
