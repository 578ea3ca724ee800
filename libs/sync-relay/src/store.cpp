#include "sync-relay/store.hpp"

#include <base/uuid.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <tuple>
#include <system_error>

namespace sync_relay {

namespace {

constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY NOT NULL,
  token_sha256 BLOB NOT NULL UNIQUE,
  label TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS witness_logs (
  workspace_id TEXT PRIMARY KEY NOT NULL,
  initialized_at TEXT,
  head INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS witness_events (
  workspace_id TEXT NOT NULL,
  sequence INTEGER NOT NULL,
  record_id TEXT NOT NULL,
  payload_hash TEXT NOT NULL,
  payload TEXT NOT NULL,
  PRIMARY KEY (workspace_id, sequence),
  UNIQUE (workspace_id, record_id, payload_hash)
);
CREATE TABLE IF NOT EXISTS enrollments (
  request_id TEXT PRIMARY KEY NOT NULL,
  account_id TEXT NOT NULL,
  public_key TEXT NOT NULL,
  status TEXT NOT NULL,
  package TEXT,
  created_at TEXT NOT NULL,
  expires_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS change_databases (
  database_id TEXT PRIMARY KEY NOT NULL,
  server_version INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS change_rows (
  database_id TEXT NOT NULL,
  tbl TEXT NOT NULL,
  pk TEXT NOT NULL,
  site_id TEXT NOT NULL,
  db_version INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  row TEXT,
  server_version INTEGER NOT NULL,
  PRIMARY KEY (database_id, tbl, pk)
);
CREATE INDEX IF NOT EXISTS change_rows_by_version ON change_rows (database_id, server_version);
CREATE TABLE IF NOT EXISTS change_sites (
  database_id TEXT NOT NULL,
  site_id TEXT NOT NULL,
  db_version INTEGER NOT NULL DEFAULT 0,
  seq INTEGER NOT NULL DEFAULT 0,
  confirmed_version INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (database_id, site_id)
);
)sql";

// The bytes a text takes in a reply: JSON writes a quotation mark or a reverse solidus with one more
// byte and a control code as \u00XX (a few as two bytes; counted as six).
std::size_t written_size(std::string_view text) {
  std::size_t size = text.size();
  for (unsigned char c : text) {
    if (c < 0x20) size += 5;
    else if (c == '"' || c == '\\') size += 1;
  }
  return size;
}

// The bytes an event takes in a page, its keys, sequence and the comma before it included. Pages are
// bounded by this, so that a page of long ids or of payloads full of escapes still stays under the
// client's reply cap.
std::size_t event_written_size(std::uint64_t sequence, std::string_view record_id, std::string_view payload_hash,
                               std::string_view payload) {
  constexpr std::string_view kFrame = R"(,{"sequence":,"recordId":"","payloadHash":"","payload":""})";
  return kFrame.size() + std::to_string(sequence).size() + written_size(record_id) + written_size(payload_hash) +
         written_size(payload);
}

std::string failed(const db_core::Error& error) { return "relay database: " + error.to_string(); }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Binds text parameters 1, 2, ... and runs the statement to its end.
template <class... Texts>
std::expected<void, db_core::Error> run_bound(db_core::Connection& c, std::string_view sql, const Texts&... texts) {
  auto statement = c.prepare_cached(sql);
  if (!statement) return std::unexpected(statement.error());
  int index = 1;
  std::expected<void, db_core::Error> bound{};
  ((bound = bound ? statement->bind_text(index++, std::string_view(texts)) : bound), ...);
  if (!bound) return bound;
  return statement->run();
}

// Ends a read transaction however the read ends.
struct EndRead {
  db_core::Connection& c;
  ~EndRead() { (void)c.rollback(); }
};

// The server version of a database of change records (0 before its first change).
std::expected<std::int64_t, db_core::Error> database_version(db_core::Connection& c, const std::string& database) {
  auto version = c.prepare_cached("SELECT server_version FROM change_databases WHERE database_id = ?1");
  if (!version) return std::unexpected(version.error());
  (void)version->bind_text(1, database);
  auto found = version->step();
  if (!found) return std::unexpected(found.error());
  return *found ? version->column_int64(0) : 0;
}

struct LogRow {
  std::optional<std::string> initialized_at;
  std::uint64_t head = 0;
};

std::expected<std::optional<LogRow>, db_core::Error> load_log(db_core::Connection& c, const std::string& workspace) {
  auto statement = c.prepare_cached("SELECT initialized_at, head FROM witness_logs WHERE workspace_id = ?1");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_text(1, workspace); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  LogRow log;
  if (statement->column_type(0) != db_core::ValueType::null) log.initialized_at = statement->column_text(0);
  log.head = static_cast<std::uint64_t>(statement->column_int64(1));
  return log;
}

}  // namespace

std::expected<std::unique_ptr<Store>, std::string> Store::open(const std::filesystem::path& data_dir) {
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) return std::unexpected("cannot create the data folder " + data_dir.string() + ": " + error.message());
  if (::chmod(data_dir.c_str(), 0700) != 0)
    return std::unexpected("cannot restrict the data folder " + data_dir.string() + " to its owner");
  const auto path = data_dir / "relay.db";
  auto connection = db_core::Connection::open({.path = path, .wal = true});
  if (!connection) return std::unexpected("cannot open " + path.string() + ": " + connection.error().to_string());
  ::chmod(path.c_str(), 0600);
  if (auto created = connection->execute(kSchema); !created) return std::unexpected(failed(created.error()));
  return std::unique_ptr<Store>(new Store(std::move(*connection)));
}

std::expected<NewAccount, std::string> Store::add_account(std::optional<std::string> id, std::string label) {
  if (id && !is_canonical_uuid(*id))
    return std::unexpected("the account id must be a UUID in lower-case canonical form, such as "
                           "123e4567-e89b-42d3-a456-426614174000");
  if (!id) id = base::new_uuid_v4();
  auto token = new_token();
  if (!id || !token) return std::unexpected("the system's random source failed");
  std::lock_guard lock(mutex_);
  auto statement = connection_.prepare_cached(
      "INSERT INTO accounts (id, token_sha256, label, created_at) VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO NOTHING");
  if (!statement) return std::unexpected(failed(statement.error()));
  const auto hash = token_hash(*token);
  const auto now = rfc3339_now();
  (void)statement->bind_text(1, *id);
  (void)statement->bind_blob(2, bytes_of(hash));
  (void)statement->bind_text(3, label);
  (void)statement->bind_text(4, now);
  if (auto ran = statement->run(); !ran) return std::unexpected(failed(ran.error()));
  if (connection_.changes() == 0) return std::unexpected("an account with the id " + *id + " exists already");
  return NewAccount{*id, *token};
}

std::expected<std::vector<Account>, std::string> Store::list_accounts() {
  std::lock_guard lock(mutex_);
  auto statement = connection_.prepare_cached("SELECT id, label, created_at FROM accounts ORDER BY created_at, id");
  if (!statement) return std::unexpected(failed(statement.error()));
  std::vector<Account> accounts;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(failed(row.error()));
    if (!*row) break;
    accounts.push_back({statement->column_text(0), statement->column_text(1), statement->column_text(2)});
  }
  return accounts;
}

std::expected<bool, std::string> Store::remove_account(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (auto begun = connection_.begin("BEGIN IMMEDIATE"); !begun) return std::unexpected(failed(begun.error()));
  auto removed = run_bound(connection_, "DELETE FROM accounts WHERE id = ?1", id);
  const bool found = removed && connection_.changes() > 0;
  if (removed) removed = run_bound(connection_, "DELETE FROM witness_events WHERE workspace_id = ?1", id);
  if (removed) removed = run_bound(connection_, "DELETE FROM witness_logs WHERE workspace_id = ?1", id);
  if (removed) removed = run_bound(connection_, "DELETE FROM enrollments WHERE account_id = ?1", id);
  for (const char* table : {"change_rows", "change_sites", "change_databases"})
    if (removed) removed = run_bound(connection_, std::string("DELETE FROM ") + table + " WHERE database_id = ?1", id);
  if (!removed) {
    (void)connection_.rollback();
    return std::unexpected(failed(removed.error()));
  }
  if (auto committed = connection_.commit(); !committed) return std::unexpected(failed(committed.error()));
  return found;
}

std::expected<std::optional<std::string>, std::string> Store::account_for_token(std::string_view token) {
  const auto hash = token_hash(token);
  std::lock_guard lock(mutex_);
  auto statement = connection_.prepare_cached("SELECT id FROM accounts WHERE token_sha256 = ?1");
  if (!statement) return std::unexpected(failed(statement.error()));
  (void)statement->bind_blob(1, bytes_of(hash));
  auto row = statement->step();
  if (!row) return std::unexpected(failed(row.error()));
  if (!*row) return std::nullopt;
  return statement->column_text(0);
}

std::expected<std::expected<ReadPage, Conflict>, std::string> Store::read_page(const std::string& workspace,
                                                                               PageQuery query) {
  std::lock_guard lock(mutex_);
  if (auto begun = connection_.begin(); !begun) return std::unexpected(failed(begun.error()));
  const EndRead end_read{connection_};

  auto log = load_log(connection_, workspace);
  if (!log) return std::unexpected(failed(log.error()));
  ReadPage page;
  if (*log) {
    page.initialized_at = (*log)->initialized_at;
    page.head_sequence = (*log)->head;
  }
  page.initialized = page.initialized_at.has_value();
  if (query.through && *query.through > page.head_sequence) return std::expected<ReadPage, Conflict>(std::unexpected(Conflict::through_above_head));
  page.through_sequence = query.through.value_or(page.head_sequence);
  page.next_after_sequence = page.through_sequence;
  if (query.after >= page.through_sequence) return page;

  auto statement = connection_.prepare_cached(
      "SELECT sequence, record_id, payload_hash, payload FROM witness_events "
      "WHERE workspace_id = ?1 AND sequence > ?2 AND sequence <= ?3 ORDER BY sequence LIMIT ?4");
  if (!statement) return std::unexpected(failed(statement.error()));
  (void)statement->bind_text(1, workspace);
  (void)statement->bind_int64(2, static_cast<std::int64_t>(query.after));
  (void)statement->bind_int64(3, static_cast<std::int64_t>(page.through_sequence));
  (void)statement->bind_int64(4, static_cast<std::int64_t>(kMaxPageEvents));
  std::size_t page_bytes = 0;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(failed(row.error()));
    if (!*row) break;
    const auto sequence = static_cast<std::uint64_t>(statement->column_int64(0));
    const auto record_id = statement->column_text_bytes(1);
    const auto payload_hash = statement->column_text_bytes(2);
    const auto payload = statement->column_text_bytes(3);
    const auto size = event_written_size(sequence, record_id, payload_hash, payload);
    if (!page.events.empty() && page_bytes + size > kMaxPageBytes) break;
    page_bytes += size;
    page.events.push_back({sequence, std::string(record_id), std::string(payload_hash), std::string(payload)});
  }
  if (!page.events.empty()) page.next_after_sequence = page.events.back().sequence;
  return page;
}

std::expected<std::expected<PublishResponse, Conflict>, std::string> Store::publish(const std::string& workspace,
                                                                                    const PublishRequest& request) {
  std::lock_guard lock(mutex_);
  if (auto begun = connection_.begin("BEGIN IMMEDIATE"); !begun) return std::unexpected(failed(begun.error()));
  auto fail = [&](const db_core::Error& error) {
    (void)connection_.rollback();
    return std::unexpected(failed(error));
  };
  auto log = load_log(connection_, workspace);
  if (!log) return fail(log.error());
  LogRow row;
  if (*log && (*log)->initialized_at) {
    row = **log;
  } else if (!request.initialize) {
    (void)connection_.rollback();
    return std::expected<PublishResponse, Conflict>(std::unexpected(Conflict::not_initialized));
  } else {
    row = {rfc3339_now(), *log ? (*log)->head : 0};
    if (auto marked = run_bound(connection_,
                                "INSERT INTO witness_logs (workspace_id, initialized_at, head) VALUES (?1, ?2, 0) "
                                "ON CONFLICT (workspace_id) DO UPDATE SET initialized_at = excluded.initialized_at",
                                workspace, *row.initialized_at);
        !marked)
      return fail(marked.error());
  }

  auto append = connection_.prepare_cached(
      "INSERT INTO witness_events (workspace_id, sequence, record_id, payload_hash, payload) "
      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (workspace_id, record_id, payload_hash) DO NOTHING");
  if (!append) return fail(append.error());
  for (const auto& event : request.events) {
    append->reset();
    (void)append->bind_text(1, workspace);
    (void)append->bind_int64(2, static_cast<std::int64_t>(row.head + 1));
    (void)append->bind_text(3, event.record_id);
    (void)append->bind_text(4, event.payload_hash);
    (void)append->bind_text(5, event.payload);
    if (auto ran = append->run(); !ran) return fail(ran.error());
    if (connection_.changes() > 0) ++row.head;
  }
  auto head = connection_.prepare_cached("UPDATE witness_logs SET head = ?2 WHERE workspace_id = ?1");
  if (!head) return fail(head.error());
  (void)head->bind_text(1, workspace);
  (void)head->bind_int64(2, static_cast<std::int64_t>(row.head));
  if (auto ran = head->run(); !ran) return fail(ran.error());
  if (auto committed = connection_.commit(); !committed) return fail(committed.error());
  return PublishResponse{*row.initialized_at, row.head};
}

std::expected<WaitResponse, std::string> Store::head(const std::string& workspace) {
  std::lock_guard lock(mutex_);
  auto log = load_log(connection_, workspace);
  if (!log) return std::unexpected(failed(log.error()));
  if (!*log) return WaitResponse{};
  return WaitResponse{(*log)->initialized_at.has_value(), (*log)->head};
}

namespace {

using EnrollmentAnswer = std::expected<std::expected<Enrollment, Conflict>, std::string>;

EnrollmentAnswer refused(Conflict conflict) { return std::expected<Enrollment, Conflict>(std::unexpected(conflict)); }

std::expected<void, db_core::Error> purge_expired(db_core::Connection& c, const std::string& now) {
  return run_bound(c, "DELETE FROM enrollments WHERE expires_at <= ?1", now);
}

}  // namespace

EnrollmentAnswer Store::create_enrollment(const std::string& account, const std::string& public_key,
                                          const std::string& now, const std::string& expires_at) {
  auto id = base::new_uuid_v4();
  if (!id) return std::unexpected("the system's random source failed");
  std::lock_guard lock(mutex_);
  if (auto purged = purge_expired(connection_, now); !purged) return std::unexpected(failed(purged.error()));
  auto added = run_bound(connection_,
                         "INSERT INTO enrollments (request_id, account_id, public_key, status, package, created_at, "
                         "expires_at) VALUES (?1, ?2, ?3, 'pending', NULL, ?4, ?5)",
                         *id, account, public_key, now, expires_at);
  if (!added) return std::unexpected(failed(added.error()));
  return Enrollment{*id, expires_at, "pending", std::nullopt};
}

std::expected<std::vector<PendingEnrollment>, std::string> Store::pending_enrollments(const std::string& account,
                                                                                     const std::string& now) {
  std::lock_guard lock(mutex_);
  if (auto purged = purge_expired(connection_, now); !purged) return std::unexpected(failed(purged.error()));
  auto statement = connection_.prepare_cached(
      "SELECT request_id, public_key, created_at, expires_at FROM enrollments "
      "WHERE account_id = ?1 AND status = 'pending' ORDER BY created_at, request_id");
  if (!statement) return std::unexpected(failed(statement.error()));
  (void)statement->bind_text(1, account);
  std::vector<PendingEnrollment> pending;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(failed(row.error()));
    if (!*row) break;
    pending.push_back({statement->column_text(0), statement->column_text(1), statement->column_text(2),
                       statement->column_text(3)});
  }
  return pending;
}

EnrollmentAnswer Store::load_enrollment(const std::string& account, const std::string& request_id,
                                        const std::string& now) {
  if (auto purged = purge_expired(connection_, now); !purged) return std::unexpected(failed(purged.error()));
  auto statement = connection_.prepare_cached(
      "SELECT account_id, expires_at, status, package FROM enrollments WHERE request_id = ?1");
  if (!statement) return std::unexpected(failed(statement.error()));
  (void)statement->bind_text(1, request_id);
  auto row = statement->step();
  if (!row) return std::unexpected(failed(row.error()));
  if (!*row) return refused(Conflict::not_found);
  if (statement->column_text(0) != account) return refused(Conflict::foreign);
  Enrollment enrollment{request_id, statement->column_text(1), statement->column_text(2), std::nullopt};
  if (statement->column_type(3) != db_core::ValueType::null) {
    auto package = json::from_text<EnrollmentPackage>(statement->column_text(3));
    if (!package) return std::unexpected("relay database: a stored enrollment package is unreadable");
    enrollment.package = std::move(*package);
  }
  return enrollment;
}

EnrollmentAnswer Store::enrollment(const std::string& account, const std::string& request_id, const std::string& now) {
  std::lock_guard lock(mutex_);
  return load_enrollment(account, request_id, now);
}

EnrollmentAnswer Store::advance_enrollment(const std::string& account, const std::string& request_id,
                                           const std::string& now, std::string_view from, std::string_view to,
                                           const std::optional<EnrollmentPackage>& package) {
  std::lock_guard lock(mutex_);
  auto current = load_enrollment(account, request_id, now);
  if (!current || !*current) return current;
  if ((*current)->status != from) return refused(Conflict::wrong_status);
  auto statement = connection_.prepare_cached(
      "UPDATE enrollments SET status = ?2, package = ?3 WHERE request_id = ?1 AND status = ?4");
  if (!statement) return std::unexpected(failed(statement.error()));
  (void)statement->bind_text(1, request_id);
  (void)statement->bind_text(2, to);
  if (package) (void)statement->bind_text(3, json::to_text(*package));
  else (void)statement->bind_null(3);
  (void)statement->bind_text(4, from);
  if (auto ran = statement->run(); !ran) return std::unexpected(failed(ran.error()));
  return Enrollment{request_id, (*current)->expires_at, std::string(to), package};
}

EnrollmentAnswer Store::seal_enrollment(const std::string& account, const std::string& request_id,
                                        const EnrollmentPackage& package, const std::string& now) {
  return advance_enrollment(account, request_id, now, "pending", "sealed", package);
}

EnrollmentAnswer Store::consume_enrollment(const std::string& account, const std::string& request_id,
                                           const std::string& now) {
  return advance_enrollment(account, request_id, now, "sealed", "consumed", std::nullopt);
}


std::expected<ChangesPushReply, std::string> Store::push_changes(const std::string& database, const ChangesPush& push) {
  std::lock_guard lock(mutex_);
  if (auto begun = connection_.begin("BEGIN IMMEDIATE"); !begun) return std::unexpected(failed(begun.error()));
  auto fail = [&](const db_core::Error& error) {
    (void)connection_.rollback();
    return std::unexpected(failed(error));
  };
  auto site = connection_.prepare_cached(
      "SELECT db_version, seq, confirmed_version FROM change_sites WHERE database_id = ?1 AND site_id = ?2");
  if (!site) return fail(site.error());
  (void)site->bind_text(1, database);
  (void)site->bind_text(2, push.site_id);
  auto found = site->step();
  if (!found) return fail(found.error());
  std::tuple<std::int64_t, std::int64_t> mark{0, -1};
  std::int64_t confirmed = 0;
  if (*found) {
    mark = {site->column_int64(0), site->column_int64(1)};
    confirmed = site->column_int64(2);
  }
  site->reset();
  auto version = database_version(connection_, database);
  if (!version) return fail(version.error());
  std::int64_t server_version = *version;

  auto store = connection_.prepare_cached(
      "INSERT OR REPLACE INTO change_rows (database_id, tbl, pk, site_id, db_version, seq, deleted, row, server_version) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!store) return fail(store.error());
  for (const auto& change : push.changes) {
    if (std::tuple{change.db_version, change.seq} <= mark) continue;  // held already: a resend
    ++server_version;
    store->reset();
    (void)store->bind_text(1, database);
    (void)store->bind_text(2, change.table);
    (void)store->bind_text(3, change.pk);
    (void)store->bind_text(4, push.site_id);
    (void)store->bind_int64(5, change.db_version);
    (void)store->bind_int64(6, change.seq);
    (void)store->bind_int64(7, change.deleted ? 1 : 0);
    if (change.row) (void)store->bind_text(8, change.row->dump());
    else (void)store->bind_null(8);
    (void)store->bind_int64(9, server_version);
    if (auto ran = store->run(); !ran) return fail(ran.error());
    mark = {change.db_version, change.seq};
  }
  confirmed = std::max({confirmed, push.until_version, std::get<0>(mark)});
  auto save_site = connection_.prepare_cached(
      "INSERT OR REPLACE INTO change_sites (database_id, site_id, db_version, seq, confirmed_version) "
      "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!save_site) return fail(save_site.error());
  (void)save_site->bind_text(1, database);
  (void)save_site->bind_text(2, push.site_id);
  (void)save_site->bind_int64(3, std::get<0>(mark));
  (void)save_site->bind_int64(4, std::get<1>(mark));
  (void)save_site->bind_int64(5, confirmed);
  if (auto ran = save_site->run(); !ran) return fail(ran.error());
  auto save_version = connection_.prepare_cached(
      "INSERT OR REPLACE INTO change_databases (database_id, server_version) VALUES (?1, ?2)");
  if (!save_version) return fail(save_version.error());
  (void)save_version->bind_text(1, database);
  (void)save_version->bind_int64(2, server_version);
  if (auto ran = save_version->run(); !ran) return fail(ran.error());
  if (auto committed = connection_.commit(); !committed) return fail(committed.error());
  return ChangesPushReply{confirmed, server_version};
}

std::expected<ChangesPage, std::string> Store::changes_page(const std::string& database, const ChangesQuery& query) {
  std::lock_guard lock(mutex_);
  if (auto begun = connection_.begin(); !begun) return std::unexpected(failed(begun.error()));
  const EndRead end_read{connection_};
  auto version = database_version(connection_, database);
  if (!version) return std::unexpected(failed(version.error()));
  const std::int64_t current = *version;

  auto rows = connection_.prepare_cached(
      "SELECT tbl, pk, db_version, seq, deleted, row, site_id, server_version FROM change_rows "
      "WHERE database_id = ?1 AND server_version > ?2 AND site_id <> ?3 ORDER BY server_version LIMIT ?4");
  if (!rows) return std::unexpected(failed(rows.error()));
  (void)rows->bind_text(1, database);
  (void)rows->bind_int64(2, query.after);
  (void)rows->bind_text(3, query.site_id);
  (void)rows->bind_int64(4, query.limit + 1);
  ChangesPage page;
  page.complete = true;
  std::size_t bytes = 0;
  for (;;) {
    auto row = rows->step();
    if (!row) return std::unexpected(failed(row.error()));
    if (!*row) break;
    const auto text = rows->column_text_bytes(5);
    const auto size = text.size() + rows->column_text_bytes(1).size() + 256;
    if (page.changes.size() == static_cast<std::size_t>(query.limit) ||
        (!page.changes.empty() && bytes + size > kMaxChangesPageBytes)) {
      page.complete = false;
      break;
    }
    bytes += size;
    ServedChange change{rows->column_text(0), rows->column_text(1), rows->column_int64(2), rows->column_int64(3),
                        rows->column_int64(4) != 0, nullptr, rows->column_text(6), rows->column_int64(7)};
    if (rows->column_type(5) != db_core::ValueType::null) {
      auto parsed = nlohmann::json::parse(text, nullptr, false);
      if (parsed.is_discarded()) return std::unexpected("relay database: a stored change row is unreadable");
      change.row = std::move(parsed);
    }
    page.changes.push_back(std::move(change));
  }
  // A complete page ends at the database's version, past any trailing changes of the asking site (and
  // below `after` when the client is ahead of this relay, which the client then sees).
  page.server_version = page.complete ? current : page.changes.back().server_version;
  return page;
}

std::expected<ChangesStatus, std::string> Store::changes_status(const std::string& database, const std::string& site_id) {
  std::lock_guard lock(mutex_);
  auto site = connection_.prepare_cached(
      "SELECT confirmed_version FROM change_sites WHERE database_id = ?1 AND site_id = ?2");
  if (!site) return std::unexpected(failed(site.error()));
  (void)site->bind_text(1, database);
  (void)site->bind_text(2, site_id);
  auto found = site->step();
  if (!found) return std::unexpected(failed(found.error()));
  return ChangesStatus{*found ? site->column_int64(0) : 0, {}, nullptr};
}

}  // namespace sync_relay
