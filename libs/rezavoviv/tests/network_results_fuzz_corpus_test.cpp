// Replays the network documents' fuzz corpus (its seeds and every saved finding).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "../../json/fuzz/corpus_replay.hpp"

int network_results_fuzz_input(const std::uint8_t* data, std::size_t size);

namespace {

TEST(NetworkResultsFuzzCorpus, ReplaysEveryInput) {
  EXPECT_GT(fuzz_checks::replay_corpus(REZAVOVIV_FUZZ_CORPUS_DIR, &network_results_fuzz_input), 0);
}

}  // namespace
