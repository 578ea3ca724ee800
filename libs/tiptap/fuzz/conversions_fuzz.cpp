// libFuzzer entry: arbitrary bytes as markdown through markdown_to_editor_doc and the document back
// through editor_doc_to_markdown, and the same bytes, when they are JSON, as an editor document.
// Besides crashes, leaks and time-outs it checks that a document made from markdown is a `doc`, that
// its markdown converts again, and that the bytes as a merged document text give what reading,
// merging and writing them as trees gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tiptap/doc_to_markdown.hpp"
#include "tiptap/markdown_to_doc.hpp"
#include "tiptap/merge.hpp"

namespace {

// The text merge against the same merge of the parsed documents, written with dump().
void check_text_merge(std::string_view base, std::string_view first, std::string_view second) {
  for (bool prefer_second : {false, true}) {
    auto texts = tiptap::merge_editor_doc_texts(base, first, second, prefer_second);
    auto read = [](std::string_view text) { return nlohmann::json::parse(text, nullptr, false); };
    auto trees = tiptap::merge_editor_docs(read(base), read(first), read(second), prefer_second);
    if (texts.has_value() != trees.has_value()) std::abort();
    if (texts && (texts->merged != trees->merged.dump() || texts->conflicts != trees->conflicts.size())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto doc = tiptap::markdown_to_editor_doc(text)) {
    if ((*doc)["type"] != "doc" || !(*doc)["content"].is_array()) std::abort();
    auto markdown = tiptap::editor_doc_to_markdown(*doc);
    if (!markdown) std::abort();
    (void)tiptap::markdown_to_editor_doc(*markdown);
  }
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded() && !tiptap::editor_doc_to_markdown(value)) std::abort();
  if (!value.is_discarded()) {
    const std::string_view base = R"({"content":["a",{"type":"paragraph"}],"type":"doc"})";
    check_text_merge(base, text, base);
    check_text_merge(text, base, text);
  }
  return 0;
}
