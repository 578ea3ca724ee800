#include "search-plugin/plugin.hpp"

#include "search-plugin/search_queue.hpp"

#include <async/task.hpp>
#include <base/log.hpp>
#include <db-core/db.hpp>
#include <host/call.hpp>
#include <host/run_event.hpp>
#include <settings-plugin/startup_snapshot.hpp>

namespace search_plugin {

namespace {

constexpr const char* kLogTarget = "full_text_search";
constexpr const char* kUnavailable = "search index is not available";

using SearchAnswer = std::expected<SearchResults, std::string>;
using StatusAnswer = std::expected<SearchStatus, std::string>;

SearchAnswer logged(std::string error) {
  base::log::warn(kLogTarget, "search_failed", {{"error", error}});
  return std::unexpected(std::move(error));
}

// Drops the hits whose entity is gone from app.db and takes the excerpt from a locked session.
std::expected<std::vector<SearchHit>, db_core::Error> check_hits(db_core::Connection& conn, std::vector<IndexHit> found) {
  std::vector<SearchHit> hits;
  for (auto& hit : found) {
    auto live = read_live_entity(conn, hit.key);
    if (!live) return std::unexpected(live.error());
    const auto type = entity_type_from_name(hit.key.entity_type);
    if (!*live || !type) continue;
    if ((*live)->locked) hit.excerpt.clear();
    hits.push_back({*type, std::move(hit.key.entity_id), std::move(hit.title), std::move(hit.excerpt), hit.score,
                    std::move(hit.created_at)});
  }
  return hits;
}

// What the index found, as the page gets it, every entity kept (no app.db to check against).
std::vector<SearchHit> unchecked_hits(std::vector<IndexHit> found) {
  std::vector<SearchHit> hits;
  for (auto& hit : found)
    if (auto type = entity_type_from_name(hit.key.entity_type))
      hits.push_back({*type, std::move(hit.key.entity_id), std::move(hit.title), std::move(hit.excerpt), hit.score,
                      std::move(hit.created_at)});
  return hits;
}

// A search's failure: the query's or the engine's text, or app.db's error.
struct SearchFailure {
  std::string message;
  explicit SearchFailure(std::string text) : message(std::move(text)) {}
  explicit SearchFailure(const db_core::Error& error) : message(error.to_string()) {}
};

std::expected<IndexHits, SearchFailure> run_query(const SearchIndex& index, const TermSplitter& splitter,
                                                  const SearchQuery& query) {
  auto compiled = compile_query(query, splitter);
  if (!compiled) return std::unexpected(SearchFailure(std::move(compiled.error())));
  auto found = index.search(*compiled);
  if (!found) return std::unexpected(SearchFailure(std::move(found.error().message)));
  return std::move(*found);
}

host::Task<SearchAnswer> search(host::AppHandle app, SearchQuery query) {
  auto state = app.try_state<SearchPluginState>();
  if (!state || !state->index || !state->splitter) co_return logged(kUnavailable);
  auto index = state->index;
  auto splitter = state->splitter;
  auto db = app.try_state<db_core::Db>();
  if (!db) {
    auto job = [index, splitter, query = std::move(query)] { return run_query(*index, *splitter, query); };
    auto found = co_await async::run_blocking(std::move(job));
    if (!found) co_return logged(std::move(found.error().message));
    co_return SearchResults{unchecked_hits(std::move(found->hits)), found->has_more};
  }
  // The query and the check of its hits run in one job on the thread of an app.db connection: one
  // hand-off there and back, where a query on the blocking pool and a check on a connection took two.
  auto job = [index, splitter, query = std::move(query)](db_core::Connection& conn) -> std::expected<SearchResults, SearchFailure> {
    auto found = run_query(*index, *splitter, query);
    if (!found) return std::unexpected(std::move(found.error()));
    auto checked = check_hits(conn, std::move(found->hits));
    if (!checked) return std::unexpected(SearchFailure(checked.error()));
    return SearchResults{std::move(*checked), found->has_more};
  };
  auto turn = co_await state->searching->lock();
  auto done = co_await db->run(std::move(job));
  turn.release();
  if (!done) co_return logged(std::move(done.error().message));
  co_return std::move(*done);
}

host::Task<StatusAnswer> search_status(host::AppHandle app) {
  SearchStatus status;
  auto state = app.try_state<SearchPluginState>();
  status.available = state && state->index;
  auto db = app.try_state<db_core::Db>();
  if (!db) co_return status;
  auto read = [](db_core::Connection& conn) -> std::expected<SearchStatus, db_core::Error> {
    auto version = read_projection_version(conn);
    if (!version) return std::unexpected(version.error());
    auto pending = count_pending_entities(conn);
    if (!pending) return std::unexpected(pending.error());
    return SearchStatus{false, *version != kSearchProjectionVersion, *pending};
  };
  auto read_status = co_await db->run(std::move(read));
  if (!read_status) {
    base::log::warn(kLogTarget, "search_status_failed", {{"error", read_status.error().to_string()}});
    co_return std::unexpected(read_status.error().to_string());
  }
  status.rebuilding = read_status->rebuilding;
  status.pending = read_status->pending;
  co_return status;
}

void add_commands(host::CommandTable& commands) {
  commands
      .add("search", {"query"},
           [](const host::Call& call, SearchQuery query) -> host::Task<SearchAnswer> {
             co_return co_await search(call.app, std::move(query));
           },
           "Sessions, people and organizations holding the query's words, best match first, with highlights.")
      .add("search_status", {},
           [](const host::Call& call) -> host::Task<StatusAnswer> { co_return co_await search_status(call.app); },
           "Whether the search index is there, is being rebuilt, and how many entities wait to be indexed.");
}

}  // namespace

void grant_main_window(host::PermissionTables& tables) {
  host::CommandTable table;
  add_commands(table);
  host::grant_commands(tables, "search", table.names(), "main");
}

host::Plugin init_search_plugin() {
  host::Plugin plugin;
  plugin.name = "search";
  add_commands(plugin.commands);
  plugin.setup = [](host::AppHandle app) -> std::expected<void, host::Error> {
    auto snapshot = app.try_state<settings_plugin::StartupSnapshot>();
    if (!snapshot) {
      base::log::warn("search", "search_index_unavailable", {{"error", "the base directory is not known"}});
      return {};
    }
    auto splitter = TermSplitter::open();
    if (!splitter) {
      base::log::warn("search", "search_index_unavailable", {{"error", splitter.error()}});
      return {};
    }
    auto index = SearchIndex::open(snapshot->base);
    if (!index) {
      base::log::warn("search", "search_index_unavailable", {{"error", index.error().message}});
      return {};
    }
    app.manage(SearchPluginState{std::make_shared<SearchIndex>(std::move(*index)),
                                 std::make_shared<TermSplitter>(std::move(*splitter))});
    return {};
  };
  // The end of the run does not wait for a batch being written: it rolls back, and its entities stay
  // queued for the next start.
  plugin.on_run_event = [](host::AppHandle app, host::RunEvent& event) {
    if (event.kind != host::RunEvent::Kind::exit) return;
    if (auto state = app.try_state<SearchPluginState>(); state && state->index) state->index->stop_writes();
  };
  return plugin;
}

}  // namespace search_plugin
