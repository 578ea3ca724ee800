// Import runs over the generated library in a folder that outlives the process, for profiling one run
// and for comparing the rows that runs leave behind (dump_import_rows.py):
//   legacy_import_runs FOLDER [RUNS]
// generates FOLDER/library when it is missing, migrates FOLDER/app.db and runs RUNS imports (default 1)
// one after the other, printing each run's time and processor time.
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "db-app/legacy_import.hpp"
#include "db-app/runner.hpp"

#include "generated_library.hpp"

namespace {

double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [RUNS]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 1;
  const auto root = folder / "library";
  if (!std::filesystem::exists(root)) legacy_import_bench::generate_library(root);
  auto conn = db_core::Connection::open({.path = folder / "app.db"});
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().to_string().c_str());
    return 1;
  }
  if (auto migrated = db_app::run_app_migrations(*conn, false, nullptr); !migrated) {
    std::fprintf(stderr, "the database could not be migrated\n");
    return 1;
  }
  for (int i = 0; i < runs; ++i) {
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = cpu_ms();
    auto run = db_app::legacy_import_run(*conn, root, false);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const double cpu = cpu_ms() - cpu_started;
    if (!run) {
      std::fprintf(stderr, "run failed: %s\n", run.error().message.c_str());
      return 1;
    }
    std::printf("run %s: %.1f ms, %.1f ms of processor time\n", run->c_str(), ms, cpu);
  }
  return 0;
}
