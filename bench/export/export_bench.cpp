// The PDF export: building the markup of a two-hour meeting, and whole exports through the real
// typesetter (a short meeting and the two-hour one).
#include <export-core/compile.hpp>
#include <export-core/markup.hpp>

#include <async/runtime.hpp>
#include <async/task.hpp>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace export_core;

// About `words` words of notes: sections of headings, paragraphs with emphasis and code, and lists.
std::string summary_of(std::size_t words) {
  std::string md;
  std::size_t written = 0;
  for (int section = 1; written < words; ++section) {
    md += "## Topic " + std::to_string(section) + "\n\n";
    md += "We went over the **rollout** of `feature_" + std::to_string(section) +
          "` and agreed that the _beta_ ships after the review; see [the plan](https://example.com/plan).\n\n";
    md += "- Ana checks the metrics\n- Bo writes to the customers\n  - the three largest first\n\n";
    written += 40;
  }
  return md;
}

ExportInput meeting(std::size_t items, std::size_t summary_words) {
  ExportInput input;
  input.enhanced_md = summary_of(summary_words);
  input.memo_md = "Ask about the *budget* before Friday.\n\n1. headcount\n2. travel";
  input.metadata = ExportMetadata{.title = "Quarterly planning",
                                  .created_at = "March 3, 2025",
                                  .participants = {"Ana", "Bo", "Chen"},
                                  .event_title = "Q2 planning",
                                  .duration = "2 h"};
  input.transcript.emplace();
  const char* speakers[] = {"Ana", "Bo", "Chen"};
  for (std::size_t i = 0; i < items; ++i) {
    input.transcript->items.push_back(
        {std::string(speakers[i % 3]),
         "Point " + std::to_string(i) + ": the numbers for region " + std::to_string(i % 9) +
             " look fine, but we need the #2 report and a_b*c checks before [Friday]."});
  }
  return input;
}

void BM_RenderTwoHourMeeting(benchmark::State& state) {
  const ExportInput input = meeting(1200, 3000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto markup = render_export_markup(input);
    bytes = markup.size();
    benchmark::DoNotOptimize(markup);
  }
  state.counters["markup_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_RenderTwoHourMeeting)->Unit(benchmark::kMillisecond);

void BM_WholeExport(benchmark::State& state) {
  const ExportInput input = meeting(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  std::size_t pdf_bytes = 0;
  for (auto _ : state) {
    Typesetter typesetter = typesetter_in(BREVANTO_TYPESETTER_DIR);
    auto pdf = runtime.block_on(compile_markup_to_pdf(render_export_markup(input), std::move(typesetter)));
    if (!pdf) {
      state.SkipWithError(pdf.error().diagnostics.c_str());
      break;
    }
    pdf_bytes = pdf->size();
  }
  state.counters["pdf_bytes"] = static_cast<double>(pdf_bytes);
}
// A short meeting (a few pages), and two hours.
BENCHMARK(BM_WholeExport)->Args({30, 300})->Args({1200, 3000})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
