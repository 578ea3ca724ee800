// Markdown notes to sanitised HTML: a meeting-note-sized document and a long one.
#include <buffer/markdown.hpp>

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string note(int sections) {
  std::string text;
  for (int i = 0; i < sections; ++i) {
    text += "## Topic " + std::to_string(i) + "\n### Details\n";
    text += "Discussed with @[Ana](human:" + std::to_string(i) + ") and **the team**; see www.example.com.\n\n";
    text += "1. first point with `code`\n2. second point <b>bold</b>\n   - nested <img src=x onerror=alert(1)>\n\n";
    text += "------\n> quoted [link](https://example.com/" + std::to_string(i) + ")\n\n";
  }
  return text;
}

void BM_MdToHtml(benchmark::State& state) {
  const auto text = note(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(buffer::opinionated_md_to_html(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_MdToHtml)->Arg(10)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
