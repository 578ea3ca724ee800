// Arbitrary bytes as a recorded legacy source path through the cleanup's path checks. Besides crashes
// and undefined behaviour it checks that an accepted path is made of plain names only (none empty, ".",
// ".." or holding a separator or NUL), that it neither starts with a separator nor a drive, that its
// components written again with "/" are accepted as the same components, and that the joined path lies
// strictly below the root; a refusal has the one refusal text. A path that the extension check accepts
// ends in ".md" or ".json" after a name of at least one byte.
// The test binary replays fuzz/legacy_paths_corpus/ through legacy_paths_fuzz_input; the libFuzzer entry
// is compiled only with LEGACY_PATHS_FUZZ_ENTRY (scripts/fuzz-json.sh, target "legacy-paths").
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "db-plugin/legacy_cleanup_paths.hpp"

namespace {

void check_extension(std::string_view recorded) {
  if (!db_plugin::has_legacy_data_extension(recorded)) return;
  while (!recorded.empty() && (recorded.back() == '/' || recorded.back() == '\\')) recorded.remove_suffix(1);
  const auto name = recorded.substr(recorded.find_last_of("/\\") + 1);
  const bool md = name.size() > 3 && name.ends_with(".md");
  const bool json = name.size() > 5 && name.ends_with(".json");
  if (!md && !json) std::abort();
}

void check_components(std::string_view recorded) {
  auto components = db_plugin::legacy_source_components(recorded);
  if (!components) {
    if (components.error() != "unsafe legacy source path") std::abort();
    return;
  }
  if (recorded.empty() || recorded[0] == '/' || recorded[0] == '\\') std::abort();
  if (recorded.size() >= 2 && recorded[1] == ':' && std::isalpha(static_cast<unsigned char>(recorded[0]))) std::abort();
  if (components->empty()) std::abort();
  std::string again;
  for (const auto& part : *components) {
    if (part.empty() || part == "." || part == ".." || part.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      std::abort();
    if (!again.empty()) again += '/';
    again += part;
  }
  auto reread = db_plugin::legacy_source_components(again);
  if (!reread || *reread != *components) std::abort();

  const std::filesystem::path root = "/library/root";
  auto joined = db_plugin::join_legacy_source_path(root, recorded);
  if (!joined) std::abort();
  const auto below = joined->lexically_normal().lexically_relative(root);
  if (below.empty() || below == "." || *below.begin() == "..") std::abort();
}

}  // namespace

int legacy_paths_fuzz_input(const std::uint8_t* data, std::size_t size) {
  const std::string_view recorded(reinterpret_cast<const char*>(data), size);
  check_extension(recorded);
  check_components(recorded);
  return 0;
}

#ifdef LEGACY_PATHS_FUZZ_ENTRY
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return legacy_paths_fuzz_input(data, size);
}
#endif
