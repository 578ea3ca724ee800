#include "suffix_lcs.hpp"

#include <algorithm>
#include <bit>
#include <numeric>

namespace tiptap {

namespace {

// Where each id stands in a sequence read backwards.
class Occurrences {
 public:
  explicit Occurrences(std::span<const std::uint32_t> ids) {
    std::uint32_t largest = 0;
    for (std::uint32_t id : ids) largest = std::max(largest, id);
    starts_.assign(ids.empty() ? 1 : largest + 2, 0);
    for (std::uint32_t id : ids) ++starts_[id + 1];
    std::partial_sum(starts_.begin(), starts_.end(), starts_.begin());
    positions_.resize(ids.size());
    std::vector<std::uint32_t> filled(starts_.begin(), starts_.end() - 1);
    for (std::size_t t = 0; t < ids.size(); ++t)
      positions_[filled[ids[ids.size() - 1 - t]]++] = static_cast<std::uint32_t>(t);
  }

  std::span<const std::uint32_t> of(std::uint32_t id) const {
    if (id + 1 >= starts_.size()) return {};
    return std::span(positions_).subspan(starts_[id], starts_[id + 1] - starts_[id]);
  }

 private:
  std::vector<std::uint32_t> starts_;     // per id, its first entry in positions_
  std::vector<std::uint32_t> positions_;  // grouped by id
};

}  // namespace

SuffixLcsLengths::SuffixLcsLengths(std::span<const std::uint32_t> base, std::span<const std::uint32_t> edited)
    : n_(base.size()), m_(edited.size()), words_(m_ / 64 + 1) {
  rows_.assign((n_ + 1) * words_, ~std::uint64_t{0});
  ones_before_.resize((n_ + 1) * words_);
  const Occurrences occurrences(edited);
  std::vector<std::uint64_t> matches(words_, 0);
  count_ones(0);
  for (std::size_t k = 0; k < n_; ++k) {
    std::span<const std::uint32_t> at = occurrences.of(base[n_ - 1 - k]);
    for (std::uint32_t t : at) matches[t / 64] |= std::uint64_t{1} << (t % 64);
    next_row(k, matches);
    for (std::uint32_t t : at) matches[t / 64] = 0;
    count_ones(k + 1);
  }
}

std::uint32_t SuffixLcsLengths::operator()(std::size_t i, std::size_t j) const {
  const std::size_t row = (n_ - i) * words_, bits = m_ - j;
  const std::uint64_t below = rows_[row + bits / 64] & ((std::uint64_t{1} << (bits % 64)) - 1);
  return static_cast<std::uint32_t>(bits - ones_before_[row + bits / 64] - std::popcount(below));
}

// Row k + 1 from row k: V' = (V + (V & M)) | (V & ~M), the addition carried across words.
void SuffixLcsLengths::next_row(std::size_t k, const std::vector<std::uint64_t>& matches) {
  const std::uint64_t* row = &rows_[k * words_];
  std::uint64_t* next = &rows_[(k + 1) * words_];
  std::uint64_t carry = 0;
  for (std::size_t w = 0; w < words_; ++w) {
    const std::uint64_t partial = row[w] + (row[w] & matches[w]);
    const std::uint64_t sum = partial + carry;
    carry = (partial < row[w]) | (sum < partial);
    next[w] = sum | (row[w] & ~matches[w]);
  }
}

void SuffixLcsLengths::count_ones(std::size_t k) {
  std::uint32_t ones = 0;
  for (std::size_t w = 0; w < words_; ++w) {
    ones_before_[k * words_ + w] = ones;
    ones += static_cast<std::uint32_t>(std::popcount(rows_[k * words_ + w]));
  }
}

}  // namespace tiptap
