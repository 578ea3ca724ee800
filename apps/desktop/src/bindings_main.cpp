// Prints the TypeScript bindings of the application's commands and events:
//   brevanto_bindings > apps/desktop/ui/src/bindings.ts
#include "app.hpp"

#include <host/typescript.hpp>

#include <cstdio>

int main() {
  std::fputs(host::typescript_bindings(brevanto::app_builder().descriptors()).c_str(), stdout);
  return 0;
}
