#pragma once
// Editor documents as the text nlohmann::json's dump() writes them: compact, object keys in byte
// order. A text in exactly that form reads back to one value only and is written back unchanged, so
// its blocks can be compared and copied as text, without a parsed tree.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tiptap::detail {

// A document object read from its text: its members in order (spans of the text) and its blocks.
struct CanonicalDoc {
  struct Member {
    std::string_view key;  // without the quotes (a canonical key has no escape)
    std::string_view value;
  };
  std::vector<Member> members;
  std::vector<std::string_view> blocks;  // the elements of `content` (none when null or absent)
};

// The document when `text` is canonical and a document: one object with no white space, keys strictly
// ascending and free of escapes, strings of valid UTF-8 escaped the way dump() escapes them,
// numbers only integers in 64 bits written without a sign for zero, nesting of at most 200 levels,
// `type` the string "doc" and `content` an array, null or absent. Otherwise none: the text may still
// be a document, read the ordinary way.
std::optional<CanonicalDoc> canonical_doc(std::string_view text);

}  // namespace tiptap::detail
