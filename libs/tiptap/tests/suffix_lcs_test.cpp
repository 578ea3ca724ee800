#include "suffix_lcs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Ids = std::vector<std::uint32_t>;

// Every length by the textbook recurrence: L(i, j) from L(i + 1, j + 1), L(i + 1, j), L(i, j + 1).
std::vector<Ids> lengths_by_recurrence(const Ids& base, const Ids& edited) {
  std::vector<Ids> lengths(base.size() + 1, Ids(edited.size() + 1, 0));
  for (std::size_t i = base.size(); i-- > 0;)
    for (std::size_t j = edited.size(); j-- > 0;)
      lengths[i][j] = base[i] == edited[j] ? lengths[i + 1][j + 1] + 1 : std::max(lengths[i + 1][j], lengths[i][j + 1]);
  return lengths;
}

Ids random_ids(std::mt19937& random, std::size_t size, std::uint32_t distinct) {
  Ids ids(size);
  for (std::uint32_t& id : ids) id = random() % distinct;
  return ids;
}

TEST(SuffixLcsLengths, EqualsTheRecurrenceForEverySuffix) {
  // Sizes around the 64-bit words, few distinct ids (long runs of carries) and many.
  std::mt19937 random(41);
  const std::size_t sizes[] = {0, 1, 2, 63, 64, 65, 127, 130, 200};
  for (std::size_t n : sizes) {
    for (std::size_t m : sizes) {
      for (std::uint32_t distinct : {2u, 5u, 300u}) {
        const Ids base = random_ids(random, n, distinct), edited = random_ids(random, m, distinct);
        const auto expected = lengths_by_recurrence(base, edited);
        const tiptap::SuffixLcsLengths lengths(base, edited);
        for (std::size_t i = 0; i <= n; ++i)
          for (std::size_t j = 0; j <= m; ++j)
            ASSERT_EQ(lengths(i, j), expected[i][j]) << n << "x" << m << " ids " << distinct << " at " << i << "," << j;
      }
    }
  }
}

}  // namespace
