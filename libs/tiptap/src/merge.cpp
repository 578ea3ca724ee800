#include "tiptap/merge.hpp"

#include <json/write.hpp>

#include "canonical_doc.hpp"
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

// The blocks of an editor document: their keys (texts written one after another into one string)
// and, for the diff, a number per distinct key. A parsed document's keys are the blocks' compact JSON
// texts; a canonical text's are the blocks' own spans, which equal each other exactly when the
// blocks do.
struct Blocks {
  std::string keys;
  std::vector<std::size_t> key_ends;
  std::vector<std::uint32_t> ids;

  std::size_t size() const { return key_ends.size(); }
  std::string_view key(std::size_t index) const {
    const std::size_t start = index == 0 ? 0 : key_ends[index - 1];
    return std::string_view(keys).substr(start, key_ends[index] - start);
  }
  void add(std::string_view key) {
    keys.append(key);
    key_ends.push_back(keys.size());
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

// A parsed document's blocks: `array` null when it has none.
struct ParsedBlocks {
  Blocks blocks;
  const json* array = nullptr;
};

std::optional<ParsedBlocks> blocks_of(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto type = doc.find("type");
  if (type == doc.end() || !type->is_string() || type->get_ref<const std::string&>() != "doc") return std::nullopt;
  ParsedBlocks out;
  auto content = doc.find("content");
  if (content == doc.end() || content->is_null()) return out;
  if (!content->is_array()) return std::nullopt;
  out.array = &*content;
  out.blocks.key_ends.reserve(content->size());
  for (const json& block : *content) {
    // What ::json::to_text writes, without a string per block.
    ::json::detail::TextWriter(out.blocks.keys, /*pretty=*/false, /*sort_keys=*/false).value(block);
    out.blocks.key_ends.push_back(out.blocks.keys.size());
  }
  return out;
}

Blocks blocks_of(const detail::CanonicalDoc& doc) {
  Blocks out;
  out.key_ends.reserve(doc.blocks.size());
  for (std::string_view block : doc.blocks) out.add(block);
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

// One block of the merge's inputs: the ancestor's (source 0), the first side's (1) or the second's (2).
struct BlockRef {
  int source;
  std::size_t index;
};
struct PlannedConflict {
  std::vector<BlockRef> base, first, second;
};
// The merged content and the conflicting regions, as blocks of the inputs.
struct MergePlan {
  std::vector<BlockRef> merged;
  std::vector<PlannedConflict> conflicts;
};

std::optional<MergePlan> plan_merge(Blocks& base_blocks, Blocks& first_blocks, Blocks& second_blocks, bool prefer_second) {
  number_keys({&base_blocks, &first_blocks, &second_blocks});
  const Blocks* sides[2] = {&first_blocks, &second_blocks};
  const int winner = prefer_second ? 1 : 0;

  auto first_hunks = diff(base_blocks, first_blocks, 0);
  if (!first_hunks) return std::nullopt;
  auto second_hunks = diff(base_blocks, second_blocks, 1);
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

  auto copy_base = [&](std::vector<BlockRef>& out, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) out.push_back({0, i});
  };
  // One side's version of a region: its hunks applied to the ancestor's blocks of the region.
  auto version = [&](const Region& region, int side) {
    std::vector<BlockRef> out;
    std::size_t position = region.start;
    for (const Hunk* hunk : region.hunks) {
      if (hunk->side != side) continue;
      copy_base(out, position, hunk->start);
      for (std::size_t j = hunk->from; j < hunk->to; ++j) out.push_back({side + 1, j});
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

  MergePlan plan;
  std::vector<BlockRef>& merged = plan.merged;
  std::size_t cursor = 0;
  for (const Region& region : regions) {
    copy_base(merged, cursor, region.start);
    std::size_t counts[2] = {0, 0};
    for (const Hunk* hunk : region.hunks) ++counts[hunk->side];
    auto append = [&merged](const std::vector<BlockRef>& blocks) { merged.insert(merged.end(), blocks.begin(), blocks.end()); };
    if (counts[1] == 0) {
      append(version(region, 0));
    } else if (counts[0] == 0) {
      append(version(region, 1));
    } else if (counts[0] == 1 && counts[1] == 1 && same_change(*region.hunks[0], *region.hunks[1])) {
      append(version(region, 0));
    } else if (region.start == region.end) {
      for (const Hunk* hunk : region.hunks)
        for (std::size_t j = hunk->from; j < hunk->to; ++j) merged.push_back({hunk->side + 1, j});
    } else {
      PlannedConflict conflict;
      copy_base(conflict.base, region.start, region.end);
      conflict.first = version(region, 0);
      conflict.second = version(region, 1);
      append(winner == 0 ? conflict.first : conflict.second);
      plan.conflicts.push_back(std::move(conflict));
    }
    cursor = region.end;
  }
  copy_base(merged, cursor, base_blocks.size());
  return plan;
}

// The document text dump() writes for the winner with `content` in place of its own: the winner's
// members in their (byte) order, "content" among them where it sorts.
std::string with_content_text(const detail::CanonicalDoc& winner, const std::vector<BlockRef>& content,
                              const detail::CanonicalDoc* const docs[3], std::size_t size_hint) {
  std::string out;
  out.reserve(size_hint + 64);
  bool content_written = false;
  auto write_content = [&] {
    if (out.size() > 1) out += ',';
    out += R"("content":[)";
    for (std::size_t i = 0; i < content.size(); ++i) {
      if (i > 0) out += ',';
      out.append(docs[content[i].source]->blocks[content[i].index]);
    }
    out += ']';
    content_written = true;
  };
  out += '{';
  for (const auto& member : winner.members) {
    if (!content_written && member.key >= std::string_view("content")) write_content();
    if (member.key == "content") continue;
    if (out.size() > 1) out += ',';
    out += '"';
    out.append(member.key);
    out += R"(":)";
    out.append(member.value);
  }
  if (!content_written) write_content();
  out += '}';
  return out;
}

}  // namespace

std::optional<DocMergeResult> merge_editor_docs(const json& base, const json& first, const json& second,
                                                bool prefer_second) {
  try {
    auto base_blocks = blocks_of(base);
    auto first_blocks = blocks_of(first);
    auto second_blocks = blocks_of(second);
    if (!base_blocks || !first_blocks || !second_blocks) return std::nullopt;
    auto plan = plan_merge(base_blocks->blocks, first_blocks->blocks, second_blocks->blocks, prefer_second);
    if (!plan) return std::nullopt;
    const json* arrays[3] = {base_blocks->array, first_blocks->array, second_blocks->array};
    auto blocks = [&](const std::vector<BlockRef>& refs) {
      std::vector<json> out;
      out.reserve(refs.size());
      for (const BlockRef& ref : refs) out.push_back((*arrays[ref.source])[ref.index]);
      return out;
    };
    DocMergeResult result;
    for (const PlannedConflict& conflict : plan->conflicts)
      result.conflicts.push_back({blocks(conflict.base), blocks(conflict.first), blocks(conflict.second)});
    result.merged = with_content(prefer_second ? second : first, blocks(plan->merged));
    return result;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<DocTextMergeResult> merge_editor_doc_texts(std::string_view base, std::string_view first,
                                                         std::string_view second, bool prefer_second) {
  try {
    auto base_doc = detail::canonical_doc(base);
    auto first_doc = base_doc ? detail::canonical_doc(first) : std::nullopt;
    auto second_doc = first_doc ? detail::canonical_doc(second) : std::nullopt;
    if (!second_doc) {
      // Read the ordinary way; what is not a JSON document is no merge.
      auto read = [](std::string_view text) { return json::parse(text, nullptr, false); };
      auto merged = merge_editor_docs(read(base), read(first), read(second), prefer_second);
      if (!merged) return std::nullopt;
      return DocTextMergeResult{merged->merged.dump(), merged->conflicts.size()};
    }
    auto base_blocks = blocks_of(*base_doc);
    auto first_blocks = blocks_of(*first_doc);
    auto second_blocks = blocks_of(*second_doc);
    auto plan = plan_merge(base_blocks, first_blocks, second_blocks, prefer_second);
    if (!plan) return std::nullopt;
    const detail::CanonicalDoc* docs[3] = {&*base_doc, &*first_doc, &*second_doc};
    const auto& winner = prefer_second ? *second_doc : *first_doc;
    return DocTextMergeResult{with_content_text(winner, plan->merged, docs, std::max({base.size(), first.size(), second.size()})),
                              plan->conflicts.size()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tiptap
