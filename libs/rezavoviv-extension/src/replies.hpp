#pragma once
// The relay's replies as the extension reads them, and the request bodies it writes. Pure functions of
// their input (no SQLite), so that the fuzzer drives them alone. Every reply is read strictly before
// anything is applied: at most 32 MiB, one JSON value, no key twice, nesting at most 64 levels, the
// listed members with their types (unknown members skipped), at most 4,096 changes in a page.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace rezavoviv_ext {

inline constexpr std::size_t kMaxReplyBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxPageChanges = 4096;
inline constexpr int kMaxReplyDepth = 64;

// One change as it travels: `pk` is the JSON array text of the primary-key values, `row` an object of
// column -> scalar (absent for a deletion).
struct WireChange {
  std::string table;
  std::string pk;
  std::int64_t db_version = 0;
  std::int64_t seq = 0;
  bool deleted = false;
  std::optional<nlohmann::json> row;
  std::string site_id;             // received changes only: the writer's site id in hex
  std::int64_t server_version = 0;  // received changes only
};

struct SendReply {
  std::int64_t confirmed_version = 0;
  std::int64_t server_version = 0;
};

struct ChangesPage {
  std::vector<WireChange> changes;
  std::int64_t server_version = 0;  // where the next page starts
  bool complete = false;
};

struct StatusReply {
  std::int64_t last_confirmed_version = 0;
  nlohmann::json gaps = nlohmann::json::array();
  nlohmann::json failures;  // an object or null
};

// The text as one JSON value by the rules above; the error is a short sentence.
std::expected<nlohmann::json, std::string> parse_strict(std::string_view text);

std::expected<SendReply, std::string> read_send_reply(std::string_view text);
std::expected<ChangesPage, std::string> read_changes_page(std::string_view text);
std::expected<StatusReply, std::string> read_status_reply(std::string_view text);

// The values of a primary-key text: a JSON array of `count` scalars.
std::expected<std::vector<nlohmann::json>, std::string> read_pk(std::string_view pk, std::size_t count);

// A change as the body of POST <url>/changes carries it.
nlohmann::json change_to_json(const WireChange& change);

// The {"errors":[{"status","code"}]} of an error reply, re-written with those two members only (at most
// 16 entries), or none when the body holds no such list.
std::optional<std::string> error_list_of(std::string_view body);

// Lower-case hex of bytes, and back (none for anything but an even count of hex digits).
std::string to_hex(std::string_view bytes);
std::optional<std::string> from_hex(std::string_view hex);

}  // namespace rezavoviv_ext
