#pragma once
// The sync extension's change records as they travel to and from /db/<database id>/, and the strict
// readers of what clients send.
#include <json/json.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sync_relay {

inline constexpr std::size_t kMaxChangesPerRequest = 4096;
inline constexpr std::size_t kMaxChangesBody = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxChangesPageBytes = 24 * 1024 * 1024;  // rows of one page, under the client's 32 MiB cap
inline constexpr std::int64_t kDefaultChangesLimit = 1024;

// One change of a site: the latest state of one row (`row` a JSON object, none for a deletion).
struct PushedChange {
  std::string table;
  std::string pk;  // the JSON array text of the row's key values
  std::int64_t db_version = 0;
  std::int64_t seq = 0;
  bool deleted = false;
  std::optional<nlohmann::json> row;
};
constexpr auto json_schema(json::tag<PushedChange>) {
  return json::record<PushedChange>("PushedChange", json::field("table", &PushedChange::table),
                                    json::field("pk", &PushedChange::pk),
                                    json::field("dbVersion", &PushedChange::db_version),
                                    json::field("seq", &PushedChange::seq),
                                    json::field("deleted", &PushedChange::deleted), json::field("row", &PushedChange::row))
      .deny_unknown_fields();
}

// POST /db/<id>/changes: the site's changes above `baseVersion` up to `untilVersion`, in version order.
struct ChangesPush {
  std::string site_id;  // 32 lower-case hex digits
  std::int64_t base_version = 0;
  std::int64_t until_version = 0;
  std::vector<PushedChange> changes;
};
constexpr auto json_schema(json::tag<ChangesPush>) {
  return json::record<ChangesPush>("ChangesPush", json::field("siteId", &ChangesPush::site_id),
                                   json::field("baseVersion", &ChangesPush::base_version),
                                   json::field("untilVersion", &ChangesPush::until_version),
                                   json::field("changes", &ChangesPush::changes))
      .deny_unknown_fields();
}

struct ChangesPushReply {
  std::int64_t confirmed_version = 0;  // the site's confirmed change version
  std::int64_t server_version = 0;
};
constexpr auto json_schema(json::tag<ChangesPushReply>) {
  return json::record<ChangesPushReply>("ChangesPushReply",
                                        json::field("confirmedVersion", &ChangesPushReply::confirmed_version),
                                        json::field("serverVersion", &ChangesPushReply::server_version));
}

struct ServedChange {
  std::string table;
  std::string pk;
  std::int64_t db_version = 0;
  std::int64_t seq = 0;
  bool deleted = false;
  nlohmann::json row;  // null for a deletion
  std::string site_id;
  std::int64_t server_version = 0;
};
constexpr auto json_schema(json::tag<ServedChange>) {
  return json::record<ServedChange>("ServedChange", json::field("table", &ServedChange::table),
                                    json::field("pk", &ServedChange::pk),
                                    json::field("dbVersion", &ServedChange::db_version),
                                    json::field("seq", &ServedChange::seq), json::field("deleted", &ServedChange::deleted),
                                    json::field("row", &ServedChange::row), json::field("siteId", &ServedChange::site_id),
                                    json::field("serverVersion", &ServedChange::server_version));
}

// GET /db/<id>/changes: the changes after `after` in server order, other sites' only; `server_version`
// is where the next page starts (the database's version once `complete`).
struct ChangesPage {
  std::vector<ServedChange> changes;
  std::int64_t server_version = 0;
  bool complete = false;
};
constexpr auto json_schema(json::tag<ChangesPage>) {
  return json::record<ChangesPage>("ChangesPage", json::field("changes", &ChangesPage::changes),
                                   json::field("serverVersion", &ChangesPage::server_version),
                                   json::field("complete", &ChangesPage::complete));
}

struct ChangesStatus {
  std::int64_t last_confirmed_version = 0;
  std::vector<nlohmann::json> gaps;
  nlohmann::json failures;  // null: this relay keeps no failures
};
constexpr auto json_schema(json::tag<ChangesStatus>) {
  return json::record<ChangesStatus>("ChangesStatus",
                                     json::field("lastConfirmedVersion", &ChangesStatus::last_confirmed_version),
                                     json::field("gaps", &ChangesStatus::gaps),
                                     json::field("failures", &ChangesStatus::failures));
}

// A push body: exactly one ChangesPush (exact keys, none repeated), a site id of 32 lower-case hex
// digits, at most 4,096 changes in strictly rising (dbVersion, seq) order, none above untilVersion, a
// row object for every change that is no deletion and none for a deletion. The error is a sentence.
std::expected<ChangesPush, std::string> read_changes_push(std::string_view body);

struct ChangesQuery {
  std::string site_id;
  std::int64_t after = 0;
  std::int64_t limit = kDefaultChangesLimit;
};
// "siteId=<hex>&after=N[&limit=M]" (M from 1 to 4096), for a page; `with_after` false: "siteId=<hex>".
std::optional<ChangesQuery> parse_changes_query(std::string_view query, bool with_after);

bool is_site_id(std::string_view text);

// The /db/ routes' failure body: {"errors":[{"status":"<status>","code":"<code>"[,"detail":"<sentence>"]}]}.
std::string changes_error_list(unsigned status, std::string_view code, std::string_view detail = {});

}  // namespace sync_relay
