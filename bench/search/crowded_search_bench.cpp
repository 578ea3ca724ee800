// The app's search through the bridge beside a bare FTS5 query, on cores crowded by busy processes.
// The process and every thread it starts are pinned to a few cores (4 by default); for each load it
// starts N processes per core that spin, each pinned to its core, and then asks the same questions
// three ways, interleaved: the bare table (one FTS5 table over the same texts, queried on the bench's
// thread), the engine alone (the query compiled and run on the app's index, on the bench's thread),
// and the app (`plugin:search|search` from a WebSocket client through the headless bridge, with the
// search plugin and app.db's pool as the desktop app sets them up, on a runtime of one thread per core).
// It prints each kind's p50/p90 for the three and the ratios of the medians to the bare query.
//
//   crowded_search_bench --dir DIR [--sessions N] [--cpus 12-15] [--spinners 0,1,3] [--iterations N]
//
// --dir keeps the generated library (app.db), the app's index and the bare table between runs;
// --sessions (1,200) sizes the library, about 9,000 words per meeting; --cpus the cores (default the
// last four this process may use); --spinners the loads, in spinning processes per core.
#include "library_generator.hpp"

#include "../host/bridge_client.hpp"
#include "search/search_documents.hpp"
#include "search/search_index_feeding.hpp"

#include <async/runtime.hpp>
#include <async/task.hpp>
#include <db-app/runner.hpp>
#include <db-core/connect.hpp>
#include <db-core/sqlite.hpp>
#include <host/app.hpp>
#include <host/headless.hpp>
#include <host/permissions.hpp>
#include <search-plugin/plugin.hpp>
#include <search-plugin/query_compiler.hpp>
#include <search-plugin/search_index.hpp>
#include <search-plugin/search_queue.hpp>
#include <settings-plugin/startup_snapshot.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace search_plugin;
using Clock = std::chrono::steady_clock;

struct Options {
  fs::path dir;
  std::size_t sessions = 1200;
  std::vector<int> cpus;
  std::vector<std::size_t> spinners{0, 1, 3};
  std::size_t iterations = 150;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "crowded_search_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T, class E>
T take(std::expected<T, E> value, const char* what) {
  if (!value) {
    if constexpr (requires { value.error().to_string(); }) fail(std::string(what) + ": " + value.error().to_string());
    else if constexpr (requires { value.error().message; }) fail(std::string(what) + ": " + value.error().message);
    else fail(what);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

std::vector<std::size_t> numbers(const std::string& text) {
  std::vector<std::size_t> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    out.push_back(std::stoul(text.substr(at, comma - at)));
    at = comma + 1;
  }
  return out;
}

// "12-15" or "0,2,4,6".
std::vector<int> cpu_list(const std::string& text) {
  if (auto dash = text.find('-'); dash != std::string::npos) {
    std::vector<int> out;
    for (int cpu = std::stoi(text.substr(0, dash)); cpu <= std::stoi(text.substr(dash + 1)); ++cpu) out.push_back(cpu);
    return out;
  }
  std::vector<int> out;
  for (auto cpu : numbers(text)) out.push_back(static_cast<int>(cpu));
  return out;
}

std::vector<int> last_allowed_cpus(std::size_t count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) fail("sched_getaffinity failed");
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
  if (allowed.size() > count) allowed.erase(allowed.begin(), allowed.end() - static_cast<std::ptrdiff_t>(count));
  return allowed;
}

void pin(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) fail("sched_setaffinity failed");
}

// `per_core` processes on each core, each spinning on its own core until it is killed (or the bench ends).
class Spinners {
 public:
  Spinners(const std::vector<int>& cpus, std::size_t per_core) {
    for (int cpu : cpus)
      for (std::size_t i = 0; i < per_core; ++i) {
        const pid_t child = ::fork();
        if (child < 0) fail("fork failed");
        if (child == 0) {
          ::prctl(PR_SET_PDEATHSIG, SIGKILL);
          cpu_set_t set;
          CPU_ZERO(&set);
          CPU_SET(cpu, &set);
          ::sched_setaffinity(0, sizeof set, &set);
          for (;;) asm volatile("" ::: "memory");
        }
        children_.push_back(child);
      }
  }
  ~Spinners() {
    for (pid_t child : children_) ::kill(child, SIGKILL);
    for (pid_t child : children_) ::waitpid(child, nullptr, 0);
  }
  Spinners(const Spinners&) = delete;
  Spinners& operator=(const Spinners&) = delete;

 private:
  std::vector<pid_t> children_;
};

// The library's app.db, generated unless an earlier run left one of the same size and seed; the app's
// index and the bare table then are kept too.
bool ensure_library(const Options& options) {
  const auto stamp_path = options.dir / "library.stamp";
  const search_bench::LibraryOptions library{.sessions = options.sessions};
  const std::string stamp = "sessions=" + std::to_string(library.sessions) + " seed=" + std::to_string(library.seed);
  std::string found;
  {
    std::ifstream in(stamp_path);
    std::getline(in, found);
  }
  if (found == stamp && fs::exists(options.dir / "app.db")) return false;
  for (const char* name : {"app.db", "app.db-wal", "app.db-shm", "bare.db", "bare.db-wal", "bare.db-shm"})
    fs::remove(options.dir / name);
  fs::remove_all(options.dir / "base");
  auto conn = take(db_core::Connection::open({.path = options.dir / "app.db"}), "opening app.db");
  take(db_app::run_app_migrations(conn, false, nullptr), "migrating app.db");
  const auto words = search_bench::generate_library(conn, library);
  std::ofstream(stamp_path) << stamp << "\n";
  std::printf("library: %zu sessions, %.1f million words\n", library.sessions, static_cast<double>(words) / 1e6);
  return true;
}

// The bare table over the texts the app indexes, read from app.db as the feeding reads them.
void build_bare(db_core::Connection& app, db_core::Connection& bare) {
  take(bare.execute("CREATE VIRTUAL TABLE bare USING fts5(title, body, created_at UNINDEXED,"
                    " tokenize = 'porter unicode61 remove_diacritics 2')"),
       "creating the bare table");
  std::vector<std::string> ids;
  {
    auto list = take(app.prepare("SELECT id FROM sessions ORDER BY id"), "listing the sessions");
    while (take(list.step(), "listing the sessions")) ids.emplace_back(list.column_text(0));
  }
  auto insert = take(bare.prepare("INSERT INTO bare (title, body, created_at) VALUES (?1, ?2, ?3)"), "bare insert");
  take(bare.execute("BEGIN"), "bare begin");
  for (const auto& id : ids) {
    auto change = take(brevanto::load_index_change(app, {"session", id}), "loading a session's text");
    if (!change || !change->text) continue;
    insert.reset();
    (void)insert.bind_text(1, change->text->title);
    (void)insert.bind_text(2, change->text->body);
    (void)insert.bind_text(3, change->text->created_at);
    take(insert.run(), "bare insert");
  }
  take(bare.execute("COMMIT"), "bare commit");
}

// The bare table's top 21 by BM25 (title 5, body 1), the title highlighted and a snippet of the body,
// as the app answers a page of 20.
std::size_t run_bare(db_core::Connection& bare, const std::string& expression) {
  auto stmt = take(bare.prepare_cached("SELECT rowid, highlight(bare, 0, '\xee\x80\x80', '\xee\x80\x81'),"
                                       " snippet(bare, 1, '\xee\x80\x80', '\xee\x80\x81', '…', 24) FROM bare"
                                       " WHERE bare MATCH ?1 AND rank MATCH 'bm25(5.0, 1.0)' ORDER BY rank LIMIT 21"),
                   "bare query");
  (void)stmt.bind_text(1, expression);
  std::size_t rows = 0;
  while (take(stmt.step(), "bare query")) {
    ++rows;
    (void)stmt.column_text_bytes(1);
    (void)stmt.column_text_bytes(2);
  }
  return rows;
}

struct Kind {
  std::string name;
  std::string text;
};

double percentile(std::vector<double> samples, double q) {
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5)];
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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
    else if (arg == "--cpus") options.cpus = cpu_list(value());
    else if (arg == "--spinners") options.spinners = numbers(value());
    else if (arg == "--iterations") options.iterations = std::max<std::size_t>(5, std::stoul(value()));
    else fail("unknown option " + arg);
  }
  if (options.dir.empty()) fail("--dir DIR is required (the generated library stays there)");
  if (options.cpus.empty()) options.cpus = last_allowed_cpus(4);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  fs::create_directories(options.dir);
  pin(options.cpus);  // before any thread starts: they all inherit it
  const bool generated = ensure_library(options);
  const auto base = options.dir / "base";
  fs::create_directories(base);
  {
    auto app = take(db_core::Connection::open({.path = options.dir / "app.db"}), "opening app.db");
    auto bare = take(db_core::Connection::open({.path = options.dir / "bare.db", .wal = true, .foreign_keys = false}),
                     "opening the bare table");
    auto has_bare = take(bare.prepare("SELECT 1 FROM sqlite_master WHERE name = 'bare'"), "looking for the bare table");
    if (generated || !take(has_bare.step(), "looking for the bare table")) build_bare(app, bare);
  }

  // The app: one runtime thread per core, a blocking pool of two per core, app.db's pool of 4 as start-up
  // opens it, the search plugin over the index in `base`.
  const std::size_t cores = options.cpus.size();
  async::Runtime runtime({.threads = cores, .blocking_threads = std::clamp<std::size_t>(2 * cores, 4, 64)});
  auto db = runtime.block_on([&]() -> async::Task<db_core::Db> {
    co_return take(db_core::db_core_connect_lazy({.max_connections = 4, .path = options.dir / "app.db"}), "opening app.db's pool");
  }());
  host::Builder builder;
  builder.manage(settings_plugin::StartupSnapshot{base});
  builder.manage(db);
  builder.plugin(init_search_plugin());
  host::Context context;
  context.config = {"Brevanto", "ai.theosme.brevanto.stable", "1.0.0"};
  grant_main_window(context.permissions);
  host::HeadlessOptions headless;
  headless.announce = [](const std::string&) {};
  builder.executor(runtime.executor()).backend(host::make_headless_backend(nullptr, headless));
  std::optional<host::App> app(take(builder.build(std::move(context)), "building the app"));
  (void)app->handle().create_window({.label = "main"});
  auto state = app->handle().try_state<SearchPluginState>();
  if (!state || !state->index) fail("the search plugin opened no index");

  // The index as the feeding builds it (only when the library or the projection changed).
  {
    auto started = Clock::now();
    auto feeding = async::spawn(runtime.executor(), brevanto::feed_search_index(state->index, db));
    auto watch = take(db_core::Connection::open({.path = options.dir / "app.db"}), "opening app.db");
    for (;;) {
      const auto version = take(read_projection_version(watch), "reading the projection version");
      const auto pending = take(count_pending_entities(watch), "counting the queue");
      if (version == kSearchProjectionVersion && pending == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a bench's poll of a build, not a test
    }
    feeding.cancel();
    std::printf("index ready after %.1f s\n", ms_since(started) / 1000);
  }

  const auto splitter = take(TermSplitter::open(), "opening the term splitter");
  auto bare = take(db_core::Connection::open({.path = options.dir / "bare.db", .wal = true, .foreign_keys = false}),
                   "opening the bare table");
  std::optional<bench_support::BridgeClient> client;
  client.emplace(app->handle());
  std::uint64_t next_id = 1;
  auto app_search = [&](const std::string& text) {
    const auto id = next_id++;
    client->write(nlohmann::json{{"type", "invoke"}, {"id", id}, {"cmd", "plugin:search|search"},
                                 {"args", {{"query", {{"text", text}}}}}}
                      .dump());
    for (;;) {
      auto answer = nlohmann::json::parse(client->read());
      if (answer.value("id", std::uint64_t{0}) != id) continue;
      if (answer["type"] != "resolve") fail("the app's search failed: " + answer.dump());
      return answer["value"]["hits"].size();
    }
  };

  const std::vector<Kind> kinds{
      {"a common word", "people "},
      {"three words", std::string(search_bench::kPlantedPhrase) + " "},
      {"a prefix", "confi"},
  };
  std::printf("cores %d-%d (%zu), runtime %zu threads, blocking pool %zu, %zu iterations per kind\n",
              options.cpus.front(), options.cpus.back(), cores, cores, std::clamp<std::size_t>(2 * cores, 4, 64),
              options.iterations);
  for (const auto per_core : options.spinners) {
    Spinners load(options.cpus, per_core);
    std::printf("\n%zu spinning per core (%zu processes)\n", per_core, per_core * cores);
    std::printf("  %-14s %21s %21s %21s %13s %13s\n", "query", "bare p50/p90 ms", "engine p50/p90 ms",
                "app p50/p90 ms", "engine/bare", "app/bare");
    for (const auto& kind : kinds) {
      const auto compiled = take(compile_query({.text = kind.text}, splitter), "compiling");
      std::vector<double> bare_ms, engine_ms, app_ms;
      for (std::size_t i = 0; i < options.iterations + 6; ++i) {
        double b = 0, e = 0, a = 0;
        // In turn first: the first after the wait for the app's answer runs with a sleeper's head start.
        for (std::size_t turn = 0; turn < 3; ++turn) {
          const auto started = Clock::now();
          switch ((i + turn) % 3) {
            case 0:
              if (run_bare(bare, compiled.word_expression) == 0) fail("no bare hits for " + kind.name);
              b = ms_since(started);
              break;
            case 1: {
              auto again = take(compile_query({.text = kind.text}, splitter), "compiling");
              if (take(state->index->search(again), "the engine's search").hits.empty()) fail("no hits for " + kind.name);
              e = ms_since(started);
              break;
            }
            default:
              if (app_search(kind.text) == 0) fail("no app hits for " + kind.name);
              a = ms_since(started);
          }
        }
        if (i < 6) continue;  // warm-up
        bare_ms.push_back(b);
        engine_ms.push_back(e);
        app_ms.push_back(a);
      }
      const double bare50 = percentile(bare_ms, 0.5);
      std::printf("  %-14s %10.2f / %8.2f %10.2f / %8.2f %10.2f / %8.2f %12.2fx %12.2fx\n", kind.name.c_str(), bare50,
                  percentile(bare_ms, 0.9), percentile(engine_ms, 0.5), percentile(engine_ms, 0.9),
                  percentile(app_ms, 0.5), percentile(app_ms, 0.9), percentile(engine_ms, 0.5) / bare50,
                  percentile(app_ms, 0.5) / bare50);
      std::fflush(stdout);
    }
  }

  client.reset();
  app.reset();
  runtime.shutdown();
  return 0;
}
