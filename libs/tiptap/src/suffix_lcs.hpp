#pragma once
// Longest common subsequence lengths of two id sequences, as the merge's diff walks them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tiptap {

// The length of the longest common subsequence of every suffix of `base` with every suffix of
// `edited`: the table of counts a diff walks, held as one bit per cell. Both sequences are read
// backwards; after the last k ids of `base`, bit t of row k is set where the length does not grow
// with edited id m-1-t, so the length for the last l edited ids is l minus the set bits below bit
// l (the bit-parallel row recurrence of Allison, Dix and Hyyrö). Memory: (n + 1) rows of m/64 + 1
// words and their counts.
class SuffixLcsLengths {
 public:
  SuffixLcsLengths(std::span<const std::uint32_t> base, std::span<const std::uint32_t> edited);

  // The length for base[i..] and edited[j..]; i <= n, j <= m.
  std::uint32_t operator()(std::size_t i, std::size_t j) const;

 private:
  void next_row(std::size_t k, const std::vector<std::uint64_t>& matches);
  void count_ones(std::size_t k);

  std::size_t n_, m_, words_;
  std::vector<std::uint64_t> rows_;         // n + 1 rows of words_ words
  std::vector<std::uint32_t> ones_before_;  // per word of each row, the set bits of the words before it
};

}  // namespace tiptap
