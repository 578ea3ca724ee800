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

host::Task<SearchAnswer> search(host::AppHandle app, SearchQuery query) {
  auto state = app.try_state<SearchPluginState>();
  if (!state || !state->index || !state->splitter) co_return logged(kUnavailable);
  auto index = state->index;
  auto splitter = state->splitter;
  auto job = [index, splitter, query = std::move(query)]() -> std::expected<IndexHits, std::string> {
    auto compiled = compile_query(query, *splitter);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    auto found = index->search(*compiled);
    if (!found) return std::unexpected(std::move(found.error().message));
    return std::move(*found);
  };
  auto found = co_await async::run_blocking(std::move(job));
  if (!found) co_return logged(std::move(found.error()));

  SearchResults results;
  results.has_more = found->has_more;
  auto db = app.try_state<db_core::Db>();
  if (!db) {
    for (auto& hit : found->hits)
      if (auto type = entity_type_from_name(hit.key.entity_type))
        results.hits.push_back({*type, std::move(hit.key.entity_id), std::move(hit.title), std::move(hit.excerpt),
                                hit.score, std::move(hit.created_at)});
    co_return results;
  }
  auto check = [hits = std::move(found->hits)](db_core::Connection& conn) mutable {
    return check_hits(conn, std::move(hits));
  };
  auto checked = co_await db->run(std::move(check));
  if (!checked) co_return logged(checked.error().to_string());
  results.hits = std::move(*checked);
  co_return results;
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
