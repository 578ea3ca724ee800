// One note's front matter (the keys the editor writes) rendered and read back.
#include <benchmark/benchmark.h>

#include <frontmatter/document.hpp>

namespace {

frontmatter::ParsedDocument note() {
  frontmatter::ParsedDocument doc;
  doc.frontmatter["id"] = "5a1c0f4e-2b7d-4c1e-9f3a-0d2e8b6c4a10";
  doc.frontmatter["session_id"] = "0f0e2d1c-3b4a-4958-8776-a5b4c3d2e1f0";
  doc.frontmatter["template_id"] = "meeting-notes";
  doc.frontmatter["position"] = 2;
  doc.frontmatter["title"] = "Quarterly planning: roadmap, hiring and the Q3 budget review";
  doc.content = "# Notes\n\n- first point\n- second point\n";
  return doc;
}

void BM_RenderAndRead(benchmark::State& state) {
  const auto doc = note();
  for (auto _ : state) {
    auto text = frontmatter::render_parsed_document(doc);
    auto back = frontmatter::parse_frontmatter_document(*text);
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_RenderAndRead);

}  // namespace

BENCHMARK_MAIN();
