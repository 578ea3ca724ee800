#pragma once
// The relay's one SQLite file, relay.db in the data folder: accounts (a token kept only as its
// SHA-256) and each workspace's witness log. Every call is synchronous and serialised by the store.
#include "sync-relay/changes.hpp"
#include "sync-relay/wire.hpp"

#include <db-core/sqlite.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sync_relay {

inline constexpr std::size_t kMaxPageEvents = 256;
// A page's events as written in the reply (keys, sequences, ids, hashes and payloads, escapes counted).
inline constexpr std::size_t kMaxPageBytes = 32 * 1024 * 1024;

struct Account {
  std::string id;  // canonical lower-case UUID: the user id and the personal workspace id
  std::string label;
  std::string created_at;
};

struct NewAccount {
  std::string id;
  std::string token;  // unpadded base64url of 32 random bytes; shown once, never stored
};

// A refusal of the log's rules (answered 409), apart from failures of the store itself.
enum class Conflict { through_above_head, not_initialized, not_found, foreign, wrong_status };

class Store {
 public:
  // Creates the folder (0700) and relay.db (0600, WAL) when missing, and the tables.
  static std::expected<std::unique_ptr<Store>, std::string> open(const std::filesystem::path& data_dir);

  // `id` given: that canonical UUID (another relay may serve the same account), else a new one.
  std::expected<NewAccount, std::string> add_account(std::optional<std::string> id, std::string label);
  std::expected<std::vector<Account>, std::string> list_accounts();
  // False when no such account. Its witness log goes with it.
  std::expected<bool, std::string> remove_account(const std::string& id);
  // The account a bearer token opens, compared through the token's hash.
  std::expected<std::optional<std::string>, std::string> account_for_token(std::string_view token);

  std::expected<std::expected<ReadPage, Conflict>, std::string> read_page(const std::string& workspace, PageQuery query);
  std::expected<std::expected<PublishResponse, Conflict>, std::string> publish(const std::string& workspace,
                                                                               const PublishRequest& request);
  std::expected<WaitResponse, std::string> head(const std::string& workspace);

  // Device enrollment. `now` and `expires_at` are RFC 3339 texts of one form (ordered as text); every
  // call first purges the requests expired at `now`. A request of another account is `foreign`.
  std::expected<std::expected<Enrollment, Conflict>, std::string> create_enrollment(const std::string& account,
                                                                                    const std::string& public_key,
                                                                                    const std::string& now,
                                                                                    const std::string& expires_at);
  std::expected<std::vector<PendingEnrollment>, std::string> pending_enrollments(const std::string& account,
                                                                                const std::string& now);
  std::expected<std::expected<Enrollment, Conflict>, std::string> enrollment(const std::string& account,
                                                                             const std::string& request_id,
                                                                             const std::string& now);
  // pending → sealed (with the package); sealed → consumed (the package deleted). Else wrong_status.
  std::expected<std::expected<Enrollment, Conflict>, std::string> seal_enrollment(const std::string& account,
                                                                                  const std::string& request_id,
                                                                                  const EnrollmentPackage& package,
                                                                                  const std::string& now);
  std::expected<std::expected<Enrollment, Conflict>, std::string> consume_enrollment(const std::string& account,
                                                                                     const std::string& request_id,
                                                                                     const std::string& now);

  // The sync extension's change records of a database (the account's id). A push stores, in one
  // transaction, each change above the site's high-water mark (dbVersion, seq) under a new server
  // version, replacing the row's previous change, so that a resend is recognised and stored once.
  std::expected<ChangesPushReply, std::string> push_changes(const std::string& database, const ChangesPush& push);
  // The changes after `query.after` in server order, the asking site's own left out, at most
  // `query.limit` and 24 MiB of rows (at least one when any is due).
  std::expected<ChangesPage, std::string> changes_page(const std::string& database, const ChangesQuery& query);
  std::expected<ChangesStatus, std::string> changes_status(const std::string& database, const std::string& site_id);

 private:
  explicit Store(db_core::Connection connection) : connection_(std::move(connection)) {}
  std::expected<std::expected<Enrollment, Conflict>, std::string> load_enrollment(const std::string& account,
                                                                                  const std::string& request_id,
                                                                                  const std::string& now);
  std::expected<std::expected<Enrollment, Conflict>, std::string> advance_enrollment(
      const std::string& account, const std::string& request_id, const std::string& now, std::string_view from,
      std::string_view to, const std::optional<EnrollmentPackage>& package);
  std::mutex mutex_;
  db_core::Connection connection_;
};

// A fresh token and its hash as the store keeps it.
std::optional<std::string> new_token();
std::string token_hash(std::string_view token);
// The wall time as RFC 3339 UTC with milliseconds ("2026-12-29T17:26:40.123Z").
std::string rfc3339_now();
std::string rfc3339(std::chrono::system_clock::time_point time);
// Whether the text is a UUID in canonical lower-case hyphenated form.
bool is_canonical_uuid(std::string_view text);

}  // namespace sync_relay
