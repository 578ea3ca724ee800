// Replays a module's fuzz corpus, the folder FUZZ_CORPUS_DIR (its seeds and every input a fuzz run has
// turned up and been saved there), through the fuzz entry linked beside it, which aborts on a broken
// property. Each module with a fuzz target adds this file to its tests.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "../fuzz/corpus_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(FuzzCorpus, ReplaysEveryInput) {
  const std::filesystem::path corpus = FUZZ_CORPUS_DIR;
  EXPECT_GT(fuzz_checks::replay_corpus(corpus, &LLVMFuzzerTestOneInput), 0);
}

}  // namespace
