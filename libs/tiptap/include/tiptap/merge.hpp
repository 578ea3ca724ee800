#pragma once
// Three-way merge of editor documents, block by block (a block is one element of the top-level
// `content`; nothing inside a block is merged).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tiptap {

// One region both sides changed differently: the ancestor's blocks and each side's version of them.
struct BlockConflict {
  std::vector<nlohmann::json> base;
  std::vector<nlohmann::json> first;
  std::vector<nlohmann::json> second;
};

struct DocMergeResult {
  std::vector<BlockConflict> conflicts;  // in document order
  nlohmann::json merged;                 // the winning side's document with the merged `content`
};

// Each diff walks a table of (ancestor blocks + 1) x (edited blocks + 1) subsequence lengths; beyond
// this many cells the documents are not merged.
inline constexpr std::size_t kMaxMergeCells = 16'000'000;

// Merges `first` and `second` against their ancestor `base`: one-sided changes are taken, the same
// change made twice is taken once, insertions at one place are both kept (the losing side's first),
// and overlapping different changes take the winning side's version (`prefer_second`: the second)
// and are reported. Blocks are compared by their compact JSON text with keys in byte order.
// No merge (nullopt) when an input is not an object of `type` "doc" whose `content` is an array,
// null or absent, or when a diff would need more than kMaxMergeCells cells. Never throws.
std::optional<DocMergeResult> merge_editor_docs(const nlohmann::json& base, const nlohmann::json& first,
                                                const nlohmann::json& second, bool prefer_second);

struct DocTextMergeResult {
  std::string merged;         // the merged document as nlohmann::json's dump() writes it
  std::size_t conflicts = 0;  // the regions merge_editor_docs reports
};

// The same merge on documents as JSON texts (as `session_documents.body` holds them), with the same
// result as reading each text with nlohmann::json::parse, merging with merge_editor_docs and writing
// the merged document with dump(). Texts already in dump()'s form (compact, keys in byte order,
// integers only, dump()'s escapes) are merged as text, block spans compared and copied without a
// parsed tree; any other text is read and merged that way. No merge (nullopt) when a text is not JSON
// or merge_editor_docs gives none. Never throws.
std::optional<DocTextMergeResult> merge_editor_doc_texts(std::string_view base, std::string_view first,
                                                         std::string_view second, bool prefer_second);

}  // namespace tiptap
