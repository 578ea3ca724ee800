// libFuzzer entry: arbitrary bytes as the text of a search on a small index. The first byte picks
// "all" or "any" and whether a date filter and a kind filter are set. Besides crashes and undefined
// behaviour it checks that a query either runs or is refused with one of the command's own texts:
// no engine error (a syntax error of an FTS5 expression, a LIKE error) ever reaches the caller, and
// a page never holds more hits than the limit.
#include "search-plugin/query_compiler.hpp"
#include "search-plugin/search_index.hpp"

#include <base/utf8.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using namespace search_plugin;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Fixture {
  std::filesystem::path dir;
  std::optional<SearchIndex> index;
  std::optional<TermSplitter> splitter;

  Fixture() {
    char pattern[] = "/tmp/search-query-fuzz-XXXXXX";
    check(mkdtemp(pattern) != nullptr);
    dir = pattern;
    auto opened = SearchIndex::open(dir);
    check(opened.has_value());
    index.emplace(std::move(*opened));
    auto split = TermSplitter::open();
    check(split.has_value());
    splitter.emplace(std::move(*split));
    check(index->apply(std::vector<IndexChange>{
                           {{"session", "s1"}, DocumentText{"Roadmap planning", "the café budget, NEAR(a b) OR \"x\"",
                                                            "2026-03-01T10:00:00.000Z"}},
                           {{"session", "s2"}, DocumentText{"주간회의에서", "周会议记录 ภาษาไทย 100% a_b",
                                                            "2026-03-02T10:00:00.000Z"}},
                           {{"human", "h1"}, DocumentText{"Ana", "ana@example.com", "2026-03-03T10:00:00.000Z"}},
                       })
              .has_value());
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

bool is_own_refusal(const std::string& error) {
  return error == "search query is too long" || error == "search took too long; try more specific words";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  SearchQuery query;
  query.text = base::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  query.match = flags & 1 ? SearchMatch::any : SearchMatch::all;
  if (flags & 2) query.created_from = "2026-03-02T00:00:00Z";
  if (flags & 4) query.entity_types = {EntityType::session};
  query.limit = 1 + (flags >> 4);

  auto compiled = compile_query(query, *fixture.splitter);
  if (!compiled) {
    check(is_own_refusal(compiled.error()));
    return 0;
  }
  auto hits = fixture.index->search(*compiled);
  if (!hits) {
    check(is_own_refusal(hits.error().message));
    return 0;
  }
  check(hits->hits.size() <= static_cast<std::size_t>(query.limit));
  for (const auto& hit : hits->hits)
    for (const auto& part : hit.title) check(base::is_valid_utf8(part.text) && !part.text.empty());
  return 0;
}
