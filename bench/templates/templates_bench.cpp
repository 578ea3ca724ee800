// Prompt rendering for a two-hour meeting (1,440 transcript segments, one every five seconds):
// - the enhance system and user prompts from the `tpl` JSON text to the prompt text (read + render);
// - the same meeting through the custom-template environment's "enhance.user".
#include <template-app-legacy/custom.hpp>
#include <template-app/template.hpp>

#include <benchmark/benchmark.h>
#include <host/args.hpp>
#include <json/read.hpp>

#include <string>

namespace {

using nlohmann::json;

constexpr int kSegments = 2 * 60 * 60 / 5;

json meeting_segments(const char* speaker_key) {
  json segments = json::array();
  for (int i = 0; i < kSegments; ++i) {
    segments.push_back({{speaker_key, i % 3 == 0 ? "Ana O'Neil" : (i % 3 == 1 ? "Bo" : "Chidi")},
                        {"text", "We should ship the <beta> build & review the \"metrics\" dashboard before Friday, item " +
                                     std::to_string(i)}});
  }
  return segments;
}

std::string enhance_user_tpl() {
  json tpl = {{"enhanceUser",
               {{"session", {{"title", "Quarterly planning"}, {"startedAt", "09:00"}, {"endedAt", "11:00"}, {"event", {{"name", "Q3"}}}}},
                {"participants", json::array({{{"name", "Ana"}, {"jobTitle", "PM"}}, {{"name", "Bo"}}, {{"name", "Chidi"}}})},
                {"template", {{"title", "Planning"}, {"sections", json::array({{{"title", "Decisions"}}, {{"title", "Next steps"}}})}}},
                {"transcripts", json::array({{{"segments", meeting_segments("speaker")}}})},
                {"preMeetingMemo", "Agenda:\n- budget\n- hiring"},
                {"postMeetingMemo", "Budget approved. Hiring: two engineers."}}}};
  return tpl.dump();
}

void render_tpl_text(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto tpl = json::parse(text);  // the bridge parses the call's arguments once
    auto read = host::read_arg_value<template_app::Template>(tpl);
    auto out = template_app::render_template(*read);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_EnhanceUserPrompt(benchmark::State& state) { render_tpl_text(state, enhance_user_tpl()); }
BENCHMARK(BM_EnhanceUserPrompt)->Unit(benchmark::kMillisecond);

void BM_EnhanceSystemPrompt(benchmark::State& state) {
  render_tpl_text(state, json({{"enhanceSystem", {{"language", "ko"}, {"formatOverride", ""}}}}).dump());
}
BENCHMARK(BM_EnhanceSystemPrompt)->Unit(benchmark::kMicrosecond);

void BM_EnhanceSystemAndUserPrompts(benchmark::State& state) {
  const std::string system = json({{"enhanceSystem", {{"language", "de"}, {"formatOverride", "- {{ language }} bullets\n"}}}}).dump();
  const std::string user = enhance_user_tpl();
  for (auto _ : state) {
    for (const auto* text : {&system, &user}) {
      auto read = host::read_arg_value<template_app::Template>(json::parse(*text));
      auto out = template_app::render_template(*read);
      benchmark::DoNotOptimize(out);
    }
  }
}
BENCHMARK(BM_EnhanceSystemAndUserPrompts)->Unit(benchmark::kMillisecond);

void BM_RenderCustomEnhanceUser(benchmark::State& state) {
  json ctx = {{"session", {{"is_event", true}, {"title", "Quarterly planning"}, {"started_at", "09:00"}, {"ended_at", "11:00"}}},
              {"participants", json::array({{{"name", "Ana"}, {"job_title", "PM"}}, {{"name", "Bo"}}})},
              {"segments", meeting_segments("speaker_label")}};
  template_app_legacy::custom_environment();
  for (auto _ : state) {
    auto out = template_app_legacy::render_custom("{% include \"enhance.user\" %}", ctx);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RenderCustomEnhanceUser)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
