// Search at library scale: generates a library of meetings into a migrated app.db (10,000 sessions by
// default, about 40 million words; --sessions N scales it), rebuilds the app's search index from it
// as the feeding does (the queue filled by queue_full_rebuild, batches of 200 read with
// load_index_change and written with SearchIndex::apply), and in the same run writes the same texts
// to one bare FTS5 table (porter unicode61, no prefix index, title and body stored once). Then it runs
// each query kind on both, interleaved, and prints p50/p99, the sizes, the build times and the ratios,
// with the machine's load average before and after each phase.
//
//   library_bench --dir /tmp/library [--sessions N] [--iterations N] [--reuse-index] [--dump FILE]
//                 [--search-during-rebuild] [--rebuilds N]
//
// --dir keeps the generated app.db between runs (it is generated again when the sessions or the seed
// differ); --reuse-index skips the rebuild and queries the indexes of an earlier run; --dump writes
// every query's hits (ids, scores, creation times, highlighted titles and excerpts) to FILE, so that
// two builds can be compared on the same library; --search-during-rebuild runs a one-word query every
// 50 ms on another thread while the index is rebuilt and reports its latency (the build figures are
// then those of a shared machine); --rebuilds N rebuilds the index N more times over the one that
// answers (as a new projection version does) and prints each rebuild's time against the bare build's,
// and the index file and its log against the new build's.
#include "library_generator.hpp"

#include "search/search_documents.hpp"

#include <db-app/runner.hpp>
#include <db-core/sqlite.hpp>
#include <search-plugin/highlight.hpp>
#include <search-plugin/query_compiler.hpp>
#include <search-plugin/search_index.hpp>
#include <search-plugin/search_queue.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace search_plugin;
using Clock = std::chrono::steady_clock;

struct Options {
  fs::path dir;
  std::size_t sessions = 10000;
  std::size_t iterations = 40;
  bool reuse_index = false;
  bool search_during_rebuild = false;
  std::size_t rebuilds = 0;
  std::string dump;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "library_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T, class E>
T take(std::expected<T, E> value, const char* what) {
  if (!value) {
    if constexpr (requires { value.error().to_string(); }) fail(std::string(what) + ": " + value.error().to_string());
    else fail(what);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::uintmax_t directory_bytes(const fs::path& dir) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

struct IndexFileSizes {
  double file_mb = 0, log_mb = 0;
};

IndexFileSizes index_files(const fs::path& base) {
  const auto dir = SearchIndex::directory(base);
  std::error_code missing;
  const auto log = fs::file_size(dir / "index.db-wal", missing);
  return {static_cast<double>(fs::file_size(dir / "index.db")) / 1e6, missing ? 0.0 : static_cast<double>(log) / 1e6};
}

void checkpoint(const fs::path& database) {
  auto conn = take(db_core::Connection::open({.path = database, .wal = true, .foreign_keys = false}), "opening for a checkpoint");
  (void)conn.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

// The library's app.db, generated unless an earlier run left one of the same size and seed.
void ensure_library(const Options& options) {
  const auto stamp_path = options.dir / "library.stamp";
  const search_bench::LibraryOptions library{.sessions = options.sessions};
  const std::string stamp = "sessions=" + std::to_string(library.sessions) + " seed=" + std::to_string(library.seed) + " v1";
  {
    std::ifstream in(stamp_path);
    std::string found;
    std::getline(in, found);
    if (found == stamp && fs::exists(options.dir / "app.db")) {
      std::printf("library: reusing %s (%s)\n", (options.dir / "app.db").c_str(), stamp.c_str());
      return;
    }
  }
  for (const char* name : {"app.db", "app.db-wal", "app.db-shm"}) fs::remove(options.dir / name);
  const auto started = Clock::now();
  auto conn = take(db_core::Connection::open({.path = options.dir / "app.db"}), "opening app.db");
  take(db_app::run_app_migrations(conn, false, nullptr), "migrating app.db");
  const auto words = search_bench::generate_library(conn, library);
  std::ofstream(stamp_path) << stamp << "\n";
  std::printf("library: %zu sessions, %.1f million words, generated in %.0f s\n", library.sessions,
              static_cast<double>(words) / 1e6, seconds_since(started));
}

const char* kBareSchema =
    "CREATE VIRTUAL TABLE bare USING fts5(title, body, created_at UNINDEXED,"
    " tokenize = 'porter unicode61 remove_diacritics 2')";

struct BuildFigures {
  double read_seconds = 0, read_cpu = 0;
  double app_seconds = 0, app_cpu = 0;
  double bare_seconds = 0, bare_cpu = 0;
  std::size_t entities = 0;
};

std::int64_t bare_rowid(const std::string& session_id) { return std::stoll(session_id.substr(1)) + 1; }

// The rebuild as the feeding runs it, each batch's texts also written to the bare table.
BuildFigures rebuild(const Options& options, SearchIndex& index, db_core::Connection& app, db_core::Connection* bare) {
  BuildFigures figures;
  auto started = Clock::now();
  auto cpu = thread_cpu_seconds();
  const auto queued = take(queue_full_rebuild(app), "queueing the rebuild");
  take(index.begin_rebuild({kSearchProjectionVersion, queued.stamp}), "beginning the rebuild");
  figures.app_seconds += seconds_since(started);
  figures.app_cpu += thread_cpu_seconds() - cpu;
  std::optional<db_core::Statement> insert;
  if (bare) insert = take(bare->prepare("INSERT INTO bare (rowid, title, body, created_at) VALUES (?1, ?2, ?3, ?4)"), "bare insert");
  for (;;) {
    started = Clock::now();
    cpu = thread_cpu_seconds();
    auto pending = take(read_pending_entities(app, 200), "reading the queue");
    if (pending.empty()) break;
    std::vector<IndexChange> changes;
    for (const auto& entity : pending)
      if (auto change = take(brevanto::load_index_change(app, entity.key), "loading a document")) changes.push_back(std::move(*change));
    figures.read_seconds += seconds_since(started);
    figures.read_cpu += thread_cpu_seconds() - cpu;

    started = Clock::now();
    cpu = thread_cpu_seconds();
    take(index.apply(changes), "writing the index");
    take(acknowledge_entities(app, pending), "acknowledging");
    figures.app_seconds += seconds_since(started);
    figures.app_cpu += thread_cpu_seconds() - cpu;

    if (!bare) {
      figures.entities += pending.size();
      continue;
    }
    started = Clock::now();
    cpu = thread_cpu_seconds();
    take(bare->execute("BEGIN"), "bare begin");
    for (const auto& change : changes) {
      if (!change.text || change.key.entity_type != "session") continue;
      insert->reset();
      (void)insert->bind_int64(1, bare_rowid(change.key.entity_id));
      (void)insert->bind_text(2, change.text->title);
      (void)insert->bind_text(3, change.text->body);
      (void)insert->bind_text(4, change.text->created_at);
      take(insert->run(), "bare insert");
    }
    take(bare->execute("COMMIT"), "bare commit");
    figures.bare_seconds += seconds_since(started);
    figures.bare_cpu += thread_cpu_seconds() - cpu;
    figures.entities += pending.size();
    if (options.sessions >= 2000 && figures.entities % 2000 == 0)
      std::fprintf(stderr, "  rebuilt %zu entities\n", figures.entities);
  }
  started = Clock::now();
  cpu = thread_cpu_seconds();
  take(index.finish_rebuild(), "switching to the new index");
  take(write_projection_version(app, kSearchProjectionVersion), "writing the projection version");
  figures.app_seconds += seconds_since(started);
  figures.app_cpu += thread_cpu_seconds() - cpu;
  return figures;
}

struct QueryKind {
  std::string name;
  SearchQuery query;
  bool on_bare = true;  // the bare table has no substring search
};

std::vector<QueryKind> query_kinds(const search_bench::Vocabulary& vocabulary) {
  const std::string month_from = "2026-03-01T00:00:00Z", month_to = "2026-04-01T00:00:00Z";
  const std::string rare = vocabulary.word(20000);
  return {
      {"one common word", {.text = "people "}},
      {"one rare word", {.text = rare + " "}},
      {"three words, all required", {.text = std::string(search_bench::kPlantedPhrase) + " "}},
      {"two common words, all required", {.text = "team product "}},
      {"prefix \"confi\"", {.text = "confi"}},
      {"prefix \"sched\"", {.text = "sched"}},
      {"a mid word in one month", {.text = "winter ", .created_from = month_from, .created_to = month_to}},
      {"a common word in one month", {.text = "people ", .created_from = month_from, .created_to = month_to}},
      {"all sessions of one month, no words", {.text = "", .created_from = month_from, .created_to = month_to}},
      // As one types: prefixes the index's own prefix indexes serve, or not.
      {"prefix \"co\"", {.text = "co"}},
      {"prefix \"con\"", {.text = "con"}},
      {"prefix \"conf\"", {.text = "conf"}},
      // The notes in Chinese and Japanese: a substring by trigrams, and one of two letters.
      {"a Japanese word (trigrams)", {.text = "スケジュール"}, false},
      {"two Chinese letters (substring)", {.text = "会议"}, false},
      {"a Japanese or an English word", {.text = "スケジュール winter ", .match = SearchMatch::any}, false},
  };
}

// The same question to the bare table: its top 21 by BM25 (title 5, body 1) with the title
// highlighted and a snippet of the body, as the app returns them; or, without words, the newest.
struct BareQuery {
  std::string sql;
  std::vector<std::string> params;
};

BareQuery bare_query(const CompiledQuery& compiled) {
  std::string filters;
  std::vector<std::string> params;
  if (!compiled.word_expression.empty()) params.push_back(compiled.word_expression);
  if (compiled.created_from) {
    params.push_back(*compiled.created_from);
    filters += " AND created_at >= ?" + std::to_string(params.size());
  }
  if (compiled.created_to) {
    params.push_back(*compiled.created_to);
    filters += " AND created_at < ?" + std::to_string(params.size());
  }
  if (compiled.word_expression.empty())
    return {"SELECT rowid, title FROM bare WHERE 1" + filters + " ORDER BY created_at DESC LIMIT 21", params};
  return {"SELECT rowid, highlight(bare, 0, '\xee\x80\x80', '\xee\x80\x81'),"
          " snippet(bare, 1, '\xee\x80\x80', '\xee\x80\x81', '…', 24) FROM bare WHERE bare MATCH ?1" +
              filters + " AND rank MATCH 'bm25(5.0, 1.0)' ORDER BY rank LIMIT 21",
          params};
}

std::vector<std::int64_t> run_bare(db_core::Connection& bare, const BareQuery& query) {
  auto stmt = take(bare.prepare_cached(query.sql), "bare query");
  for (std::size_t i = 0; i < query.params.size(); ++i) (void)stmt.bind_text(static_cast<int>(i + 1), query.params[i]);
  std::vector<std::int64_t> rowids;
  std::size_t bytes = 0;
  while (take(stmt.step(), "bare query")) {
    rowids.push_back(stmt.column_int64(0));
    for (int c = 1; c < stmt.column_count(); ++c) bytes += stmt.column_text_bytes(c).size();
  }
  if (bytes == 0 && !rowids.empty()) fail("the bare query gave no text");
  return rowids;
}

double percentile(std::vector<double> samples, double q) {
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5)];
}

std::string parts_text(const std::vector<HighlightPart>& parts) {
  std::string out;
  for (const auto& part : parts) out += part.match ? "[" + part.text + "]" : part.text;
  return out;
}

void dump_hits(std::ofstream& out, const std::string& kind, const IndexHits& hits) {
  out << "## " << kind << " (has more: " << (hits.has_more ? "yes" : "no") << ")\n";
  char score[32];
  for (const auto& hit : hits.hits) {
    std::snprintf(score, sizeof score, "%.9g", static_cast<double>(hit.score));
    out << hit.key.entity_type << ":" << hit.key.entity_id << " " << score << " " << hit.created_at << "\n  title: "
        << parts_text(hit.title) << "\n  excerpt: " << parts_text(hit.excerpt) << "\n";
  }
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--dir") options.dir = value();
    else if (arg == "--sessions") options.sessions = std::stoul(value());
    else if (arg == "--iterations") options.iterations = std::max<std::size_t>(1, std::stoul(value()));
    else if (arg == "--reuse-index") options.reuse_index = true;
    else if (arg == "--search-during-rebuild") options.search_during_rebuild = true;
    else if (arg == "--rebuilds") options.rebuilds = std::stoul(value());
    else if (arg == "--dump") options.dump = value();
    else fail("unknown option " + arg);
  }
  if (options.dir.empty()) fail("--dir DIR is required (the generated library stays there)");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  fs::create_directories(options.dir);
  std::printf("load before: %s\n", load_average().c_str());
  ensure_library(options);

  const auto base = options.dir / "base";
  const auto bare_path = options.dir / "bare.db";
  if (!options.reuse_index) {
    fs::remove_all(base);
    for (const char* name : {"bare.db", "bare.db-wal", "bare.db-shm"}) fs::remove(options.dir / name);
  }
  fs::create_directories(base);
  auto app = take(db_core::Connection::open({.path = options.dir / "app.db"}), "opening app.db");
  auto index = take(SearchIndex::open(base), "opening the search index");
  auto bare = take(db_core::Connection::open({.path = bare_path, .wal = true, .foreign_keys = false}), "opening the bare table");

  if (!options.reuse_index) {
    take(bare.execute(kBareSchema), "creating the bare table");
    std::printf("load before the build: %s\n", load_average().c_str());
    std::atomic<bool> building{true};
    std::vector<double> probe_ms;
    std::thread probe;
    if (options.search_during_rebuild)
      probe = std::thread([&] {
        const auto splitter = take(TermSplitter::open(), "opening the term splitter");
        const auto compiled = take(compile_query({.text = "people "}, splitter), "compiling the probe");
        while (building.load()) {
          const auto started = Clock::now();
          if (!index.search(compiled)) fail("the search during the rebuild failed");
          probe_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      });
    const auto figures = rebuild(options, index, app, &bare);
    building.store(false);
    if (probe.joinable()) {
      probe.join();
      if (!probe_ms.empty())
        std::printf("searches during the rebuild: %zu, p50 %.1f ms, p99 %.1f ms, longest %.1f ms\n", probe_ms.size(),
                    percentile(probe_ms, 0.5), percentile(probe_ms, 0.99), *std::max_element(probe_ms.begin(), probe_ms.end()));
    }
    checkpoint(bare_path);
    std::printf("load after the build: %s\n", load_average().c_str());
    std::printf("\nbuild of %zu entities              wall s    cpu s\n", figures.entities);
    std::printf("  reading the texts (load_index_change) %7.1f  %7.1f\n", figures.read_seconds, figures.read_cpu);
    std::printf("  app index writes (apply)          %7.1f  %7.1f\n", figures.app_seconds, figures.app_cpu);
    std::printf("  bare table writes                 %7.1f  %7.1f\n", figures.bare_seconds, figures.bare_cpu);
    std::printf("  app rebuild (reading + writes)    %7.1f   ratio to bare reading + writes %.2f\n",
                figures.read_seconds + figures.app_seconds,
                (figures.read_seconds + figures.app_seconds) / (figures.read_seconds + figures.bare_seconds));
    std::printf("  writes alone: ratio app / bare %.2f\n", figures.app_seconds / figures.bare_seconds);
    const auto new_build = index_files(base);
    std::printf("  index after the new build: file %.1f MB, log %.2f MB\n", new_build.file_mb, new_build.log_mb);
    // Rebuilt over the index that answers, as a change of the projection rebuilds it.
    for (std::size_t i = 1; i <= options.rebuilds; ++i) {
      std::printf("load before rebuild %zu: %s\n", i, load_average().c_str());
      const auto again = rebuild(options, index, app, nullptr);
      const auto files = index_files(base);
      std::printf("  rebuild %zu over the old index: %.1f s (reading %.1f, writes %.1f), ratio to the bare build %.2f;"
                  " file %.1f MB (%.2fx the new build's), log %.2f MB\n",
                  i, again.read_seconds + again.app_seconds, again.read_seconds, again.app_seconds,
                  (again.read_seconds + again.app_seconds) / (figures.read_seconds + figures.bare_seconds), files.file_mb,
                  files.file_mb / new_build.file_mb, files.log_mb);
    }
  }
  const auto index_bytes = directory_bytes(SearchIndex::directory(base));
  const auto bare_bytes = fs::file_size(bare_path);
  std::printf("\nsize: app index %.1f MB, bare table %.1f MB, ratio %.2f\n", static_cast<double>(index_bytes) / 1e6,
              static_cast<double>(bare_bytes) / 1e6, static_cast<double>(index_bytes) / static_cast<double>(bare_bytes));

  const auto splitter = take(TermSplitter::open(), "opening the term splitter");
  const search_bench::Vocabulary vocabulary;
  std::ofstream dump;
  if (!options.dump.empty()) dump.open(options.dump);
  std::printf("\nload before the queries: %s\n", load_average().c_str());
  std::printf("%-38s %8s %8s %8s %8s %6s %5s %s\n", "query", "app p50", "app p99", "bare p50", "bare p99", "ratio", "hits",
              "same top hits as bare");
  for (const auto& kind : query_kinds(vocabulary)) {
    auto compiled = compile_query(kind.query, splitter);
    if (!compiled) fail(kind.name + ": " + compiled.error());
    compiled->time_limit = std::chrono::milliseconds(60000);
    const auto bare_sql = bare_query(*compiled);
    std::vector<double> app_ms, bare_ms;
    IndexHits hits;
    std::vector<std::int64_t> bare_rowids;
    for (std::size_t i = 0; i < options.iterations + 2; ++i) {
      auto started = Clock::now();
      auto found = index.search(*compiled);
      const double app_took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      if (!found) fail(kind.name + ": " + found.error().message);
      started = Clock::now();
      if (kind.on_bare) bare_rowids = run_bare(bare, bare_sql);
      const double bare_took = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
      if (i < 2) continue;  // warming up
      app_ms.push_back(app_took);
      bare_ms.push_back(bare_took);
      hits = std::move(*found);
    }
    if (!kind.on_bare) {
      std::printf("%-38s %8.1f %8.1f %8s %8s %6s %5zu\n", kind.name.c_str(), percentile(app_ms, 0.5),
                  percentile(app_ms, 0.99), "-", "-", "-", hits.hits.size());
      if (dump.is_open()) dump_hits(dump, kind.name, hits);
      continue;
    }
    std::size_t same = 0;
    for (std::size_t i = 0; i < std::min(hits.hits.size(), bare_rowids.size()); ++i)
      if (bare_rowid(hits.hits[i].key.entity_id) == bare_rowids[i]) ++same;
    std::printf("%-38s %8.1f %8.1f %8.1f %8.1f %6.2f %5zu %zu of %zu\n", kind.name.c_str(), percentile(app_ms, 0.5),
                percentile(app_ms, 0.99), percentile(bare_ms, 0.5), percentile(bare_ms, 0.99),
                percentile(app_ms, 0.5) / percentile(bare_ms, 0.5), hits.hits.size(), same, hits.hits.size());
    std::fflush(stdout);
    if (dump.is_open()) dump_hits(dump, kind.name, hits);
  }
  std::printf("load after the queries: %s\n", load_average().c_str());
  return 0;
}
