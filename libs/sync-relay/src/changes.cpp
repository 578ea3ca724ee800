#include "sync-relay/changes.hpp"

#include <charconv>
#include <tuple>

namespace sync_relay {
namespace {

constexpr std::size_t kMaxTableName = 128;
constexpr std::size_t kMaxPk = 4096;

std::optional<std::int64_t> parse_version(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::string changes_error_list(unsigned status, std::string_view code, std::string_view detail) {
  nlohmann::ordered_json entry = {{"status", std::to_string(status)}, {"code", code}};
  if (!detail.empty()) entry["detail"] = detail;
  return nlohmann::ordered_json{{"errors", nlohmann::ordered_json::array({entry})}}.dump();
}

bool is_site_id(std::string_view text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::expected<ChangesPush, std::string> read_changes_push(std::string_view body) {
  auto push = json::from_text<ChangesPush>(body);
  if (!push) return std::unexpected("invalid changes: " + push.error().to_string());
  if (!is_site_id(push->site_id)) return std::unexpected("invalid changes: siteId must be 32 lower-case hex digits");
  if (push->changes.size() > kMaxChangesPerRequest) return std::unexpected("invalid changes: more than 4096 changes");
  if (push->base_version < 0 || push->until_version < push->base_version)
    return std::unexpected("invalid changes: baseVersion and untilVersion must rise from 0");
  std::tuple<std::int64_t, std::int64_t> previous{push->base_version, -1};
  for (const auto& change : push->changes) {
    if (change.table.empty() || change.table.size() > kMaxTableName || change.pk.empty() || change.pk.size() > kMaxPk)
      return std::unexpected("invalid changes: a table name or key is empty or too long");
    if (change.deleted == change.row.has_value() || (change.row && !change.row->is_object()))
      return std::unexpected("invalid changes: a change carries a row object unless it is a deletion");
    const std::tuple current{change.db_version, change.seq};
    if (current <= previous || change.db_version > push->until_version || change.seq < 0)
      return std::unexpected("invalid changes: changes must rise in (dbVersion, seq) above baseVersion up to untilVersion");
    previous = current;
  }
  return std::move(*push);
}

std::optional<ChangesQuery> parse_changes_query(std::string_view query, bool with_after) {
  ChangesQuery parsed;
  bool site = false, after = false, limit = false;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto name = pair.substr(0, eq);
    const auto value = pair.substr(eq + 1);
    if (name == "siteId" && !site && is_site_id(value)) {
      parsed.site_id = std::string(value);
      site = true;
    } else if (name == "after" && with_after && !after) {
      auto version = parse_version(value);
      if (!version) return std::nullopt;
      parsed.after = *version;
      after = true;
    } else if (name == "limit" && with_after && !limit) {
      auto count = parse_version(value);
      if (!count || *count < 1 || *count > static_cast<std::int64_t>(kMaxChangesPerRequest)) return std::nullopt;
      parsed.limit = *count;
      limit = true;
    } else {
      return std::nullopt;
    }
  }
  if (!site || (with_after && !after)) return std::nullopt;
  return parsed;
}

}  // namespace sync_relay
