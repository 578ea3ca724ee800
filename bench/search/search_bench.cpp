// Full-text queries on a warm index of generated sessions (10,000 of 2,000 words each by default;
// BREVANTO_BENCH_SEARCH_DOCUMENTS and BREVANTO_BENCH_SEARCH_WORDS change that): a two-word "all"
// query with highlights (common words, which nearly every session holds, and rarer ones), the same
// with a prefix last term, and a two-letter Hangul substring. Each
// reports p50/p95 latency besides Google Benchmark's own figures. Building the index first reports the
// index's write throughput in documents per second, in batches of the feeding's size (200).
#include <search-plugin/query_compiler.hpp>
#include <search-plugin/search_index.hpp>
#include <test-support/temp_dir.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace search_plugin;

std::size_t from_env(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value ? static_cast<std::size_t>(std::strtoull(value, nullptr, 10)) : fallback;
}

// Words of two to four Latin syllables, drawn with Zipf's law; every 25th word is Hangul.
class TextGenerator {
 public:
  TextGenerator() {
    const char* consonants = "bcdfghklmnprstvz";
    const char* vowels = "aeiou";
    std::mt19937 make(7);
    while (words_.size() < 20000) {
      std::string word;
      const int syllables = 2 + static_cast<int>(make() % 3);
      for (int s = 0; s < syllables; ++s) {
        word += consonants[make() % 16];
        word += vowels[make() % 5];
      }
      words_.push_back(word);
    }
    double total = 0;
    for (std::size_t rank = 1; rank <= words_.size(); ++rank) cumulative_.push_back(total += 1.0 / static_cast<double>(rank));
    for (auto& weight : cumulative_) weight /= total;
    const char* hangul[] = {"주간", "회의", "예산", "논의", "결정", "일정", "보고", "계획", "검토", "자료"};
    for (auto a : hangul)
      for (auto b : hangul) hangul_.push_back(std::string(a) + b);
  }
  const std::string& word(std::size_t rank) const { return words_[rank]; }
  std::string text(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ' ';
      if (i % 25 == 24) {
        out += hangul_[random_() % hangul_.size()];
        continue;
      }
      const double u = std::uniform_real_distribution<double>(0, 1)(random_);
      out += words_[static_cast<std::size_t>(std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin())];
    }
    return out;
  }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
  std::vector<std::string> hangul_;
  std::mt19937 random_{42};
};

struct Corpus {
  test_support::TempDir dir;
  std::optional<SearchIndex> index;
  std::optional<TermSplitter> splitter;
  TextGenerator generator;

  Corpus() {
    index.emplace(std::move(*SearchIndex::open(dir.path())));
    splitter.emplace(std::move(*TermSplitter::open()));
    const auto documents = from_env("BREVANTO_BENCH_SEARCH_DOCUMENTS", 10000);
    const auto words = from_env("BREVANTO_BENCH_SEARCH_WORDS", 2000);
    std::chrono::steady_clock::duration writing{};
    for (std::size_t first = 0; first < documents; first += 200) {
      std::vector<IndexChange> batch;
      for (std::size_t i = first; i < std::min(documents, first + 200); ++i) {
        char created[32];
        std::snprintf(created, sizeof created, "2026-%02zu-%02zuT10:00:00.000Z", 1 + i % 12, 1 + i % 28);
        batch.push_back({{"session", "s" + std::to_string(i)},
                         DocumentText{generator.text(4), generator.text(words), created}});
      }
      const auto started = std::chrono::steady_clock::now();
      if (!index->apply(batch)) std::abort();
      writing += std::chrono::steady_clock::now() - started;
    }
    const double seconds = std::chrono::duration<double>(writing).count();
    std::fprintf(stderr, "indexed %zu documents of %zu words in %.1f s: %.0f documents/s\n", documents, words, seconds,
                 static_cast<double>(documents) / seconds);
  }
};

Corpus& corpus() {
  static Corpus instance;
  return instance;
}

void run_query(benchmark::State& state, const std::string& text) {
  auto& c = corpus();
  auto compiled = compile_query({.text = text}, *c.splitter);
  if (!compiled) std::abort();
  std::vector<double> samples;
  std::size_t hits = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto found = c.index->search(*compiled);
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (!found) {
      state.SkipWithError(found.error().message.c_str());
      return;
    }
    hits = found->hits.size();
    benchmark::DoNotOptimize(found);
  }
  std::ranges::sort(samples);
  const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
  state.counters["hits"] = static_cast<double>(hits);
}

// Two words of middling frequency (Zipf ranks 40 and 60), neither a prefix.
void BM_TwoWordsAll(benchmark::State& state) {
  auto& g = corpus().generator;
  run_query(state, g.word(40) + " " + g.word(60) + " ");
}
BENCHMARK(BM_TwoWordsAll)->Unit(benchmark::kMillisecond);

// Two rarer words (Zipf ranks 400 and 900), each in about a tenth to a half of the sessions.
void BM_TwoRarerWordsAll(benchmark::State& state) {
  auto& g = corpus().generator;
  run_query(state, g.word(400) + " " + g.word(900) + " ");
}
BENCHMARK(BM_TwoRarerWordsAll)->Unit(benchmark::kMillisecond);

// The same with the second word half typed.
void BM_TwoWordsPrefixLast(benchmark::State& state) {
  auto& g = corpus().generator;
  run_query(state, g.word(40) + " " + g.word(60).substr(0, 3));
}
BENCHMARK(BM_TwoWordsPrefixLast)->Unit(benchmark::kMillisecond);

void BM_HangulTwoLetters(benchmark::State& state) { run_query(state, "회의"); }
BENCHMARK(BM_HangulTwoLetters)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
