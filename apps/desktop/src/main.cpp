// The program's entry point: run_app does everything; an escaping panic ends the process with 101.
#include "context.hpp"
#include "lib/run_app.hpp"

#include <base/heap.hpp>
#include <base/panic.hpp>
#include <host/assets.hpp>

#include <cstdio>

int main(int argc, char** argv) {
  base::map_large_blocks_apart();
  try {
    return brevanto::run_app(argc, argv, [] { return brevanto::generated_context(host::embedded_assets()); });
  } catch (...) {
    std::fprintf(stderr, "Brevanto panicked: %s\n", base::describe_exception(std::current_exception()).c_str());
    return base::kPanicExitCode;
  }
}
