#include "tiptap/merge.hpp"

#include <json/write.hpp>

#include "suffix_lcs.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <tuple>
#include <unordered_map>

namespace tiptap {

namespace {

using nlohmann::json;

// The blocks of an editor document, with their keys (compact JSON texts, written one after another
// into one string) and, for the diff, a number per distinct key.
struct Blocks {
  const json* array = nullptr;  // null: no blocks
  std::string keys;
  std::vector<std::size_t> key_ends;
  std::vector<std::uint32_t> ids;

  std::size_t size() const { return key_ends.size(); }
  const json& at(std::size_t index) const { return (*array)[index]; }
  std::string_view key(std::size_t index) const {
    const std::size_t start = index == 0 ? 0 : key_ends[index - 1];
    return std::string_view(keys).substr(start, key_ends[index] - start);
  }
};

// Equal keys get equal ids across the three documents, so the diff compares numbers, not texts.
void number_keys(std::initializer_list<Blocks*> documents) {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  for (Blocks* blocks : documents) {
    blocks->ids.reserve(blocks->size());
    for (std::size_t i = 0; i < blocks->size(); ++i)
      blocks->ids.push_back(ids.try_emplace(blocks->key(i), static_cast<std::uint32_t>(ids.size())).first->second);
  }
}

std::optional<Blocks> blocks_of(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto type = doc.find("type");
  if (type == doc.end() || !type->is_string() || type->get_ref<const std::string&>() != "doc") return std::nullopt;
  Blocks out;
  auto content = doc.find("content");
  if (content == doc.end() || content->is_null()) return out;
  if (!content->is_array()) return std::nullopt;
  out.array = &*content;
  out.key_ends.reserve(content->size());
  for (const json& block : *content) {
    // What ::json::to_text writes, without a string per block.
    ::json::detail::TextWriter(out.keys, /*pretty=*/false, /*sort_keys=*/false).value(block);
    out.key_ends.push_back(out.keys.size());
  }
  return out;
}

// Ancestor blocks [start, end) are replaced by edited blocks [from, to) of `side`.
struct Hunk {
  int side;
  std::size_t start, end;
  std::size_t from, to;
};

// The hunks turning `base` into `edited`, by longest common subsequence; nullopt beyond the cap.
std::optional<std::vector<Hunk>> diff(const Blocks& base, const Blocks& edited, int side) {
  const std::size_t n = base.size(), m = edited.size();
  if ((n + 1) > kMaxMergeCells / (m + 1)) return std::nullopt;
  const SuffixLcsLengths length(base.ids, edited.ids);

  std::vector<std::pair<std::size_t, std::size_t>> matches;
  for (std::size_t i = 0, j = 0; i < n && j < m;) {
    if (base.ids[i] == edited.ids[j]) {
      matches.emplace_back(i++, j++);
    } else if (length(i + 1, j) < length(i, j + 1)) {
      ++j;  // the edited block is new
    } else {
      ++i;  // the ancestor block is gone (also on a tie)
    }
  }
  matches.emplace_back(n, m);

  std::vector<Hunk> hunks;
  std::size_t p = 0, q = 0;
  for (auto [i, j] : matches) {
    if (p < i || q < j) hunks.push_back(Hunk{side, p, i, q, j});
    p = i + 1;
    q = j + 1;
  }
  return hunks;
}

// The winner's document with `content` in place of its own (not copied only to be replaced).
json with_content(const json& winner, std::vector<json> content) {
  json out(json::value_t::object);
  for (const auto& [key, value] : winner.get_ref<const json::object_t&>())
    if (key != "content") out.emplace(key, value);
  out.emplace("content", std::move(content));
  return out;
}

struct Region {
  std::size_t start, end;
  std::vector<const Hunk*> hunks;
};

}  // namespace

std::optional<DocMergeResult> merge_editor_docs(const json& base, const json& first, const json& second,
                                                bool prefer_second) {
  try {
    auto base_blocks = blocks_of(base);
    auto first_blocks = blocks_of(first);
    auto second_blocks = blocks_of(second);
    if (!base_blocks || !first_blocks || !second_blocks) return std::nullopt;
    number_keys({&*base_blocks, &*first_blocks, &*second_blocks});
    const Blocks* sides[2] = {&*first_blocks, &*second_blocks};
    const int winner = prefer_second ? 1 : 0;

    auto first_hunks = diff(*base_blocks, *first_blocks, 0);
    if (!first_hunks) return std::nullopt;
    auto second_hunks = diff(*base_blocks, *second_blocks, 1);
    if (!second_hunks) return std::nullopt;
    std::vector<Hunk> hunks = std::move(*first_hunks);
    hunks.insert(hunks.end(), second_hunks->begin(), second_hunks->end());
    std::stable_sort(hunks.begin(), hunks.end(), [winner](const Hunk& a, const Hunk& b) {
      // The losing side's hunk goes first.
      return std::tuple(a.start, a.end, a.side == winner) < std::tuple(b.start, b.end, b.side == winner);
    });

    std::vector<Region> regions;
    for (const Hunk& hunk : hunks) {
      if (!regions.empty()) {
        Region& current = regions.back();
        if (hunk.start < current.end || (hunk.start == current.start && hunk.end == current.end)) {
          current.end = std::max(current.end, hunk.end);
          current.hunks.push_back(&hunk);
          continue;
        }
      }
      regions.push_back(Region{hunk.start, hunk.end, {&hunk}});
    }

    auto copy_base = [&](std::vector<json>& out, std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) out.push_back(base_blocks->at(i));
    };
    // One side's version of a region: its hunks applied to the ancestor's blocks of the region.
    auto version = [&](const Region& region, int side) {
      std::vector<json> out;
      std::size_t position = region.start;
      for (const Hunk* hunk : region.hunks) {
        if (hunk->side != side) continue;
        copy_base(out, position, hunk->start);
        for (std::size_t j = hunk->from; j < hunk->to; ++j) out.push_back(sides[side]->at(j));
        position = std::max(position, hunk->end);
      }
      copy_base(out, position, region.end);
      return out;
    };
    auto same_change = [&](const Hunk& a, const Hunk& b) {
      return a.start == b.start && a.end == b.end && a.to - a.from == b.to - b.from &&
             std::equal(sides[a.side]->ids.begin() + a.from, sides[a.side]->ids.begin() + a.to,
                        sides[b.side]->ids.begin() + b.from);
    };

    DocMergeResult result;
    std::vector<json> merged;
    std::size_t cursor = 0;
    for (const Region& region : regions) {
      copy_base(merged, cursor, region.start);
      std::size_t counts[2] = {0, 0};
      for (const Hunk* hunk : region.hunks) ++counts[hunk->side];
      auto append = [&merged](std::vector<json> blocks) {
        std::move(blocks.begin(), blocks.end(), std::back_inserter(merged));
      };
      if (counts[1] == 0) {
        append(version(region, 0));
      } else if (counts[0] == 0) {
        append(version(region, 1));
      } else if (counts[0] == 1 && counts[1] == 1 && same_change(*region.hunks[0], *region.hunks[1])) {
        append(version(region, 0));
      } else if (region.start == region.end) {
        for (const Hunk* hunk : region.hunks)
          for (std::size_t j = hunk->from; j < hunk->to; ++j) merged.push_back(sides[hunk->side]->at(j));
      } else {
        BlockConflict conflict;
        copy_base(conflict.base, region.start, region.end);
        conflict.first = version(region, 0);
        conflict.second = version(region, 1);
        merged.insert(merged.end(), winner == 0 ? conflict.first.begin() : conflict.second.begin(),
                      winner == 0 ? conflict.first.end() : conflict.second.end());
        result.conflicts.push_back(std::move(conflict));
      }
      cursor = region.end;
    }
    copy_base(merged, cursor, base_blocks->size());

    result.merged = with_content(prefer_second ? second : first, std::move(merged));
    return result;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tiptap
