// Queries on a temporary index: matching, filters, engine syntax taken as text, highlights, paging and
// the errors of a bad query.
#include <search-plugin/search_index.hpp>

#include <search_testing.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace search_plugin {
namespace {

using search_testing::ids;
using search_testing::run;
using Strings = std::vector<std::string>;
using Parts = std::vector<HighlightPart>;

class SearchQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SearchIndex::open(base.path());
    ASSERT_TRUE(opened);
    index.emplace(std::move(*opened));
    ASSERT_TRUE(index->apply(std::vector<IndexChange>{
        {{"session", "s1"}, DocumentText{"Roadmap planning", "We held a meeting about the café budget.",
                                         "2026-03-01T10:00:00.000Z"}},
        {{"session", "s2"}, DocumentText{"Budget", "Quarterly numbers", "2026-03-02T10:00:00.000Z"}},
        {{"session", "s3"}, DocumentText{"주간회의에서", "예산 논의", "2026-03-03T10:00:00.000Z"}},
        {{"session", "s4"}, DocumentText{"周会议记录", "讨论了预算", "2026-03-04T10:00:00.000Z"}},
        {{"human", "h1"}, DocumentText{"Ana Budget", "ana@example.com", "2026-03-05T10:00:00.000Z"}},
        {{"organization", "o1"}, DocumentText{"Acme", "NEAR(a b) title:x a OR b * ^ \" quoted",
                                              "2026-03-06T10:00:00.000Z"}},
    }));
  }
  Strings find(std::string text, SearchMatch match = SearchMatch::all) {
    return ids(*index, SearchQuery{.text = std::move(text), .match = match});
  }
  IndexHit first_hit(SearchQuery query) {
    auto hits = run(*index, query);
    if (!hits || hits->hits.empty()) throw std::runtime_error("no hit for " + query.text);
    return hits->hits.front();
  }

  test_support::TempDir base;
  std::optional<SearchIndex> index;
};

TEST_F(SearchQueries, MatchesWordsStemsFoldsPrefixesAndSubstrings) {
  const struct {
    const char* text;
    SearchMatch match;
    Strings expected;
  } cases[] = {
      {"meetings", SearchMatch::all, {"session:s1"}},                 // stemmed
      {"CAFE", SearchMatch::all, {"session:s1"}},                     // case and diacritics folded
      {"roadm", SearchMatch::all, {"session:s1"}},                    // the last word as you type
      {"roadm ", SearchMatch::all, {}},                               // a finished word is a word
      {"roadm planning", SearchMatch::all, {}},                       // only the last word is a prefix
      {"회의", SearchMatch::all, {"session:s3"}},                      // two Hangul letters inside a word
      {"회의에서", SearchMatch::all, {"session:s3"}},                  // four, through the trigrams
      {"会议", SearchMatch::all, {"session:s4"}},
      {"会", SearchMatch::all, {"session:s4"}},
      {"会议记", SearchMatch::all, {"session:s4"}},
      {"预算 会议", SearchMatch::all, {"session:s4"}},                 // one in the body, one in the title
      {"budget kangaroo", SearchMatch::all, {}},
      {"budget kangaroo", SearchMatch::any, {"session:s2", "human:h1", "session:s1"}},  // titles first
      {"budget quarterly", SearchMatch::any, {"session:s2", "human:h1", "session:s1"}},  // both terms first
      {"회의 kangaroo", SearchMatch::any, {"session:s3"}},
      {"회의 budget", SearchMatch::all, {}},
      {"   ", SearchMatch::all, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find(c.text, c.match), c.expected) << c.text;
}

TEST_F(SearchQueries, EngineSyntaxIsSearchedAsText) {
  for (const char* text : {"NEAR(a b)", "title:x", "a OR b", "\"", "*", "^", "\"quoted", "(", "-b", "a AND", "x*",
                           "'", "\\", "%", "_", "회%", "회_", "会\"", "NOT"}) {
    auto hits = run(*index, {.text = text});
    EXPECT_TRUE(hits) << text << ": " << (hits ? "" : hits.error());
  }
  EXPECT_EQ(find("NEAR(a b)"), Strings{"organization:o1"});
  EXPECT_EQ(find("title:x"), Strings{"organization:o1"});
  EXPECT_EQ(find("a OR kangaroo"), Strings{});  // OR is a word here, and every word is needed
  EXPECT_EQ(find("\"quoted\""), Strings{"organization:o1"});
  EXPECT_EQ(find("회%"), find("회"));  // the signs split terms; they never reach LIKE as wildcards
  EXPECT_EQ(find("회_"), find("회"));
}

TEST_F(SearchQueries, FiltersByKindAndCreationTimeAndListsNewestFirstWithoutText) {
  const struct {
    const char* name;
    SearchQuery query;
    Strings expected;
  } cases[] = {
      {"kind", {.text = "budget", .entity_types = {EntityType::human}}, {"human:h1"}},
      {"kinds", {.text = "budget", .entity_types = {EntityType::human, EntityType::session}},
       {"session:s2", "human:h1", "session:s1"}},
      {"from is inclusive", {.text = "budget", .created_from = "2026-03-02T10:00:00Z"}, {"session:s2", "human:h1"}},
      {"to is exclusive", {.text = "budget", .created_to = "2026-03-02T10:00:00.000Z"}, {"session:s1"}},
      {"an offset is a time", {.text = "budget", .created_to = "2026-03-02T12:00:00.001+02:00"}, {"session:s2", "session:s1"}},
      {"range without text", {.text = "", .created_from = "2026-03-02T00:00:00Z", .created_to = "2026-03-05T00:00:00Z"},
       {"session:s4", "session:s3", "session:s2"}},
      {"kind without text", {.text = " ", .entity_types = {EntityType::organization, EntityType::human}},
       {"organization:o1", "human:h1"}},
      {"no text, no filter", {.text = ""}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(*index, c.query), c.expected) << c.name;

  auto listed = first_hit({.text = "", .entity_types = {EntityType::session}});
  EXPECT_EQ(listed.title, (Parts{{"周会议记录", false}}));
  EXPECT_TRUE(listed.excerpt.empty());
  EXPECT_EQ(listed.created_at, "2026-03-04T10:00:00.000Z");
}

TEST_F(SearchQueries, HighlightsTheTitleAndAnExcerptOfTheBody) {
  const struct {
    const char* text;
    Parts title;
    Parts excerpt;
  } cases[] = {
      {"roadmap caf", {{"Roadmap", true}, {" planning", false}},
       {{"We held a meeting about the ", false}, {"café", true}, {" budget.", false}}},
      {"meeting", {{"Roadmap planning", false}},
       {{"We held a ", false}, {"meeting", true}, {" about the café budget.", false}}},
      {"회의", {{"주간", false}, {"회의", true}, {"에서", false}}, {{"예산 논의", false}}},
      {"会议记", {{"周", false}, {"会议记", true}, {"录", false}}, {{"讨论了预算", false}}},
      {"预算", {{"周会议记录", false}}, {{"讨论了", false}, {"预算", true}}},
  };
  for (const auto& c : cases) {
    const auto hit = first_hit({.text = c.text});
    EXPECT_EQ(hit.title, c.title) << c.text;
    EXPECT_EQ(hit.excerpt, c.excerpt) << c.text;
    EXPECT_GE(hit.score, 0.0f) << c.text;  // 0 for a short substring, which has no BM25
  }

  // A long body is cut around the match, with an ellipsis at each cut end.
  std::string body;
  for (int i = 0; i < 60; ++i) body += "filler" + std::to_string(i) + " ";
  body += "needle";
  for (int i = 0; i < 60; ++i) body += " trailing" + std::to_string(i);
  ASSERT_TRUE(index->upsert({"session", "long"}, {"Long", body, "2026-01-01T00:00:00.000Z"}));
  const auto excerpt = first_hit({.text = "needle"}).excerpt;
  ASSERT_EQ(excerpt.size(), 3u);
  EXPECT_TRUE(excerpt[0].text.starts_with("…")) << excerpt[0].text;
  EXPECT_EQ(excerpt[1], (HighlightPart{"needle", true}));
  EXPECT_TRUE(excerpt[2].text.ends_with("…")) << excerpt[2].text;
  EXPECT_LT(excerpt[0].text.size() + excerpt[2].text.size(), 300u);
}

TEST_F(SearchQueries, PagesByLimitAndOffset) {
  std::vector<IndexChange> many;
  for (int i = 0; i < 5; ++i)
    many.push_back({{"human", "p" + std::to_string(i)},
                    DocumentText{"Paged", "paged notes", "2026-04-0" + std::to_string(i + 1) + "T00:00:00.000Z"}});
  ASSERT_TRUE(index->apply(many));
  const struct {
    std::int64_t limit, offset;
    Strings expected;
    bool has_more;
  } cases[] = {
      {2, 0, {"human:p4", "human:p3"}, true},  // equal scores: newest first
      {2, 2, {"human:p2", "human:p1"}, true},
      {2, 4, {"human:p0"}, false},
      {5, 0, {"human:p4", "human:p3", "human:p2", "human:p1", "human:p0"}, false},
      {1, 1000, {}, false},
  };
  for (const auto& c : cases) {
    auto hits = run(*index, {.text = "paged", .limit = c.limit, .offset = c.offset});
    ASSERT_TRUE(hits);
    Strings got;
    for (const auto& hit : hits->hits) got.push_back(hit.key.entity_type + ":" + hit.key.entity_id);
    EXPECT_EQ(got, c.expected) << c.limit << " " << c.offset;
    EXPECT_EQ(hits->has_more, c.has_more) << c.limit << " " << c.offset;
  }

  // A later page's hits are those of one long page, highlights and all.
  auto whole = run(*index, {.text = "paged", .limit = 5});
  ASSERT_TRUE(whole);
  for (std::int64_t offset = 0; offset < 5; ++offset) {
    auto page = run(*index, {.text = "paged", .limit = 1, .offset = offset});
    ASSERT_TRUE(page);
    ASSERT_EQ(page->hits.size(), 1u);
    const auto& expected = whole->hits[static_cast<std::size_t>(offset)];
    EXPECT_EQ(page->hits[0].key, expected.key) << offset;
    EXPECT_EQ(page->hits[0].title, expected.title) << offset;
    EXPECT_EQ(page->hits[0].excerpt, expected.excerpt) << offset;
    EXPECT_EQ(page->hits[0].score, expected.score) << offset;
  }
  EXPECT_EQ(whole->hits[0].title, (Parts{{"Paged", true}}));
}

TEST_F(SearchQueries, RefusesABadQueryWithItsText) {
  std::string thirty_three_words;
  for (int i = 0; i < 33; ++i) thirty_three_words += "w" + std::to_string(i) + " ";
  const struct {
    SearchQuery query;
    const char* error;
  } cases[] = {
      {{.text = std::string(1001, 'a')}, "search query is too long"},
      {{.text = thirty_three_words}, "search query is too long"},
      {{.text = "x", .created_from = "yesterday"}, "invalid date: yesterday"},
      {{.text = "x", .created_to = "2026-02-30T00:00:00Z"}, "invalid date: 2026-02-30T00:00:00Z"},
      {{.text = "x", .created_to = "2026-03-01"}, "invalid date: 2026-03-01"},
      {{.text = "x", .limit = 0}, "limit must be between 1 and 100"},
      {{.text = "x", .limit = 101}, "limit must be between 1 and 100"},
      {{.text = "x", .offset = 1001}, "offset must be at most 1000"},
  };
  for (const auto& c : cases) {
    auto hits = run(*index, c.query);
    ASSERT_FALSE(hits) << c.error;
    EXPECT_EQ(hits.error(), c.error);
  }
  // The caps themselves are allowed.
  std::string thirty_two_words;
  for (int i = 0; i < 32; ++i) thirty_two_words += "w" + std::to_string(i) + " ";
  for (auto text : {std::string(1000, 'a'), thirty_two_words}) EXPECT_TRUE(run(*index, {.text = text}));
  EXPECT_TRUE(run(*index, {.text = "x", .limit = 100, .offset = 1000}));
}

TEST_F(SearchQueries, StopsAQueryThatWorksTooLong) {
  std::vector<IndexChange> many;
  for (int i = 0; i < 300; ++i)
    many.push_back({{"session", "t" + std::to_string(i)}, DocumentText{"Timed", "회의 budget", "2026-05-01T00:00:00.000Z"}});
  ASSERT_TRUE(index->apply(many));
  auto compiled = compile_query({.text = "회의 budget", .match = SearchMatch::any}, search_testing::splitter());
  ASSERT_TRUE(compiled);
  compiled->time_limit = std::chrono::milliseconds(0);
  auto stopped = index->search(*compiled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "search took too long; try more specific words");
  compiled->time_limit = std::chrono::milliseconds(500);
  EXPECT_TRUE(index->search(*compiled));  // the connection is usable again
}

TEST(SearchHighlightMarkers, AreStrippedFromTextAndReadBackAsParts) {
  EXPECT_EQ(strip_markers("a\xEE\x80\x80" "b\xEE\x80\x81" "c\xEE\x80\x82"), "abc\xEE\x80\x82");
  auto [text, ranges] = read_marked("x\xEE\x80\x80" "café\xEE\x80\x81" "y\xEE\x80\x81");
  EXPECT_EQ(text, "xcaféy");
  EXPECT_EQ(to_parts(text, ranges), (Parts{{"x", false}, {"café", true}, {"y", false}}));
  EXPECT_EQ(to_parts("abcdef", {{3, 5}, {1, 4}}), (Parts{{"a", false}, {"bcde", true}, {"f", false}}));
  EXPECT_TRUE(to_parts("", {}).empty());
}

TEST(SearchTimestamps, CanonicalFormComparesByTime) {
  const struct {
    const char* text;
    std::optional<std::string> canonical;
  } cases[] = {
      {"2026-03-01T10:00:00Z", "2026-03-01T10:00:00.000Z"},
      {"2026-03-01t10:00:00.1234z", "2026-03-01T10:00:00.123Z"},
      {"2026-03-01T01:00:00+02:00", "2026-02-28T23:00:00.000Z"},
      {"2026-12-31T23:30:00-01:00", "2027-01-01T00:30:00.000Z"},
      {"2026-03-01T10:00:00", std::nullopt},
      {"2026-03-01T10:00:00.Z", std::nullopt},
      {"2026-13-01T10:00:00Z", std::nullopt},
      {"2026-03-01T24:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_timestamp(c.text), c.canonical) << c.text;
}

}  // namespace
}  // namespace search_plugin
