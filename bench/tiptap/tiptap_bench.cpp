// Editor documents: a 50 KB note from markdown and back, and the merge of two edited 2,000-block
// documents (ten edits a side).
#include <tiptap/doc_to_markdown.hpp>
#include <tiptap/markdown_to_doc.hpp>
#include <tiptap/merge.hpp>

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string note(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "## Topic " + n + "\n\nDiscussed with <mention data-id=\"" + n +
            "\" data-type=\"human\" data-label=\"Ana\"></mention> and **the team**; see www.example.com and "
            "[the doc](https://example.com/" + n + " \"Doc\").\nA second line with *emphasis* and `code`.\n\n";
    text += "- [x] done " + n + "\n- [ ] open with ~~old~~ text\n  - nested point\n\n1. first\n2. second\n\n";
    text += "> quoted\n\n```cpp\nint x = " + n + ";\n```\n\n***\n\n";
  }
  return text;
}

void BM_MarkdownToDoc(benchmark::State& state) {
  const std::string text = note(50 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(tiptap::markdown_to_editor_doc(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MarkdownToDoc)->Unit(benchmark::kMicrosecond);

void BM_DocToMarkdown(benchmark::State& state) {
  const std::string text = note(50 * 1024);
  const nlohmann::json doc = *tiptap::markdown_to_editor_doc(text);
  for (auto _ : state) benchmark::DoNotOptimize(tiptap::editor_doc_to_markdown(doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DocToMarkdown)->Unit(benchmark::kMicrosecond);

nlohmann::json paragraphs(int count, int edit_every, int edit_offset, const std::string& label) {
  nlohmann::json content = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    std::string text = "Paragraph " + std::to_string(i) + " of the meeting notes.";
    if (edit_every && i % edit_every == edit_offset) text += " Edited on " + label + ".";
    content.push_back({{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", text}}}}});
  }
  return {{"type", "doc"}, {"content", std::move(content)}};
}

void BM_MergeEditedDocs(benchmark::State& state) {
  const auto base = paragraphs(2000, 0, 0, "");
  const auto first = paragraphs(2000, 200, 3, "the laptop");
  const auto second = paragraphs(2000, 200, 101, "the phone");
  for (auto _ : state) benchmark::DoNotOptimize(tiptap::merge_editor_docs(base, first, second, false));
}
BENCHMARK(BM_MergeEditedDocs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
