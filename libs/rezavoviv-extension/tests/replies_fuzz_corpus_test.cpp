// Replays the reply readers' fuzz corpus (its seeds and every saved finding).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "../../json/fuzz/corpus_replay.hpp"

int replies_fuzz_input(const std::uint8_t* data, std::size_t size);

namespace {

TEST(RepliesFuzzCorpus, ReplaysEveryInput) {
  EXPECT_GT(fuzz_checks::replay_corpus(REZAVOVIV_REPLIES_CORPUS_DIR, &replies_fuzz_input), 0);
}

}  // namespace
