// Replays the recovery-state and binding fuzz corpus (its seeds and every saved finding).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "../../../json/fuzz/corpus_replay.hpp"

int rezavoviv_records_fuzz_input(const std::uint8_t* data, std::size_t size);

namespace {

TEST(RezavovivRecordsFuzzCorpus, ReplaysEveryInput) {
  EXPECT_GT(fuzz_checks::replay_corpus(REZAVOVIV_FUZZ_CORPUS_DIR, &rezavoviv_records_fuzz_input), 0);
}

}  // namespace
