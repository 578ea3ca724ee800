#include "agent-access/transcript_page.hpp"

#include <gtest/gtest.h>

namespace agent_access {
namespace {

using nlohmann::json;

std::vector<TranscriptWords> two_transcripts() {
  return {{"t1", {json{{"text", "Hello"}, {"start", 0}}, json{{"text", " world "}, {"transcript_id", "stale"}}}},
          {"t2", {json{{"text", "Bye"}}}}};
}

TEST(TranscriptPage, WordsAreMarkedWithTheirTranscriptAndReadAsParagraphs) {
  auto page = build_transcript_page("m1", two_transcripts(), 0, 200);
  EXPECT_EQ(page.meeting_id, "m1");
  EXPECT_EQ(page.text, "Hello world\n\nBye");
  ASSERT_EQ(page.words.size(), 3u);
  EXPECT_EQ(page.words[0], (json{{"text", "Hello"}, {"start", 0}, {"transcript_id", "t1"}}));
  EXPECT_EQ(page.words[1]["transcript_id"], "t1");  // the stored value is replaced
  EXPECT_EQ(page.words[2]["transcript_id"], "t2");
  EXPECT_EQ(write_transcript_page(std::move(page)),
            R"({"meeting_id":"m1","text":"Hello world\n\nBye","words":[{"start":0,"text":"Hello","transcript_id":"t1"},)"
            R"({"text":" world ","transcript_id":"t1"},{"text":"Bye","transcript_id":"t2"}],)"
            R"("pagination":{"offset":0,"limit":200,"returned":3,"total":3,"next_offset":null}})");
}

TEST(TranscriptPage, PagesCutAcrossTranscripts) {
  const struct {
    std::uint32_t offset, size;
    std::string text;
    std::uint32_t limit;
    std::uint64_t returned;
    std::optional<std::uint32_t> next;
  } cases[] = {
      {0, 2, "Hello world", 2, 2, 2},
      {2, 2, "Bye", 2, 1, std::nullopt},
      {1, 2, "world\n\nBye", 2, 2, std::nullopt},
      {0, 0, "Hello", 1, 1, 1},  // 0 counts as 1
      {3, 2, "", 2, 0, std::nullopt},
      {4294967295u, 2, "", 2, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto page = build_transcript_page("m", two_transcripts(), c.offset, c.size);
    EXPECT_EQ(page.text, c.text) << c.offset << "/" << c.size;
    EXPECT_EQ(page.pagination.offset, c.offset);
    EXPECT_EQ(page.pagination.limit, c.limit);
    EXPECT_EQ(page.pagination.returned, c.returned);
    EXPECT_EQ(page.pagination.total, 3u);
    EXPECT_EQ(page.pagination.next_offset, c.next) << c.offset << "/" << c.size;
  }
  std::vector<TranscriptWords> long_one{{"t", std::vector<json>(700, json{{"text", "w"}})}};
  auto page = build_transcript_page("m", long_one, 0, 1000);
  EXPECT_EQ(page.pagination.limit, 500u);
  EXPECT_EQ(page.words.size(), 500u);
  EXPECT_EQ(page.pagination.next_offset, 500u);
}

TEST(TranscriptPage, WordsOtherThanObjectsPassUnchangedAndCloseTheParagraph) {
  std::vector<TranscriptWords> transcripts{
      {"t1", {json{{"text", "one"}}, json("bare"), 7, json{{"text", "  "}}, json{{"text", 5}}, json{{"text", "two"}}}},
      {"t2", {json{{"text", ""}}}},  // a transcript without text adds no paragraph
      {"t3", {json{{"text", "three"}}}}};
  auto page = build_transcript_page("m", std::move(transcripts), 0, 200);
  EXPECT_EQ(page.text, "one\n\ntwo\n\nthree");
  EXPECT_EQ(page.words[1], json("bare"));
  EXPECT_EQ(page.words[2], json(7));
  EXPECT_EQ(page.pagination.total, 8u);
}

TEST(TranscriptPage, StoredWordsOtherThanOneArrayGiveNone) {
  EXPECT_EQ(parse_stored_words(" [1, {\"text\":\"a\"}] \n").size(), 2u);
  for (std::string_view stored : {"{\"text\":\"a\"}", "[1, 2", "[1] [2]", "", "null", "not json"})
    EXPECT_TRUE(parse_stored_words(stored).empty()) << stored;
}

}  // namespace
}  // namespace agent_access
