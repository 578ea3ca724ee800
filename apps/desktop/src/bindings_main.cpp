// Prints the TypeScript bindings of the application's commands and events:
//   brevanto_bindings > apps/desktop/ui/src/bindings.ts
#include "app.hpp"

#include <async/runtime.hpp>
#include <host/typescript.hpp>

#include <cstdio>
#include <string>

namespace {

async::Task<std::string> bindings() { co_return host::typescript_bindings(brevanto::app_builder().descriptors()); }

}  // namespace

int main() {
  async::Runtime runtime;
  const auto text = runtime.block_on(bindings());
  std::fputs(text.c_str(), stdout);
  return 0;
}
