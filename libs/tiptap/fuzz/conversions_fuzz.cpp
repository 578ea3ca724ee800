// libFuzzer entry: arbitrary bytes as markdown through markdown_to_editor_doc and the document back
// through editor_doc_to_markdown, and the same bytes, when they are JSON, as an editor document.
// Besides crashes, leaks and time-outs it checks that a document made from markdown is a `doc` and
// that its markdown converts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tiptap/doc_to_markdown.hpp"
#include "tiptap/markdown_to_doc.hpp"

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
  return 0;
}
