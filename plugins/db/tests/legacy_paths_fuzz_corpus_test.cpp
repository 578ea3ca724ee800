// Replays the legacy path checks' fuzz corpus (its seeds and every saved finding).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "../../../libs/json/fuzz/corpus_replay.hpp"

int legacy_paths_fuzz_input(const std::uint8_t* data, std::size_t size);

namespace {

TEST(LegacyPathsFuzzCorpus, ReplaysEveryInput) {
  EXPECT_GT(fuzz_checks::replay_corpus(LEGACY_PATHS_FUZZ_CORPUS_DIR, &legacy_paths_fuzz_input), 0);
}

}  // namespace
