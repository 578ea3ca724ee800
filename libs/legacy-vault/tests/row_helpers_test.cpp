// The blank and equality tests the writers decide on, and the run's document id check.
#include <gtest/gtest.h>

#include "legacy-vault/document_ids.hpp"
#include "legacy-vault/reader.hpp"
#include "legacy-vault/row_helpers.hpp"

namespace legacy_vault {
namespace {

TEST(LegacyRowHelpers, BlankTexts) {
  for (const char* blank : {" \n\t ", "\xC2\xA0", "  &nbsp;  ", ""}) EXPECT_TRUE(is_blank_legacy_text(blank)) << blank;
  for (const char* text : {"&NBSP;", "&nbsp;&nbsp;", "."}) EXPECT_FALSE(is_blank_legacy_text(text)) << text;
}

TEST(LegacyRowHelpers, EmptyDocumentBodies) {
  const std::pair<const char*, bool> prosemirror[] = {
      {R"({"type":"doc"})", true},
      {R"({"type":"doc","content":[]})", true},
      {R"({"type":"doc","content":[{"type":"paragraph"},{"type":"paragraph","content":[]}]})", true},
      {R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]})", false},
      {R"({"type":"doc","content":{}})", false},
      {R"({"type":"doc")", false},
      {"&nbsp;", true},
  };
  for (const auto& [body, empty] : prosemirror) {
    EXPECT_EQ(legacy_document_body_is_empty("prosemirror_json", body), empty) << body;
  }
  EXPECT_FALSE(legacy_document_body_is_empty("markdown", R"({"type":"doc"})"));
  EXPECT_TRUE(legacy_document_body_is_empty("markdown", " &nbsp; "));
}

TEST(LegacyRowHelpers, EmptyListsAndTranscripts) {
  for (const char* empty : {"", "  ", "[ ]"}) EXPECT_TRUE(is_empty_legacy_json_list(empty)) << empty;
  for (const char* text : {"[0]", "{}", "null", "[] x"}) EXPECT_FALSE(is_empty_legacy_json_list(text)) << text;
  EXPECT_FALSE(legacy_transcript_is_empty("&nbsp;", "[]", ""));
  EXPECT_TRUE(legacy_transcript_is_empty("  ", "[]", ""));
}

TEST(LegacyRowHelpers, JsonTextsCompareAsValues) {
  EXPECT_TRUE(legacy_json_texts_equal(R"({"a":1,"b":[true,null]})", R"({ "b" : [true, null], "a" : 1 })"));
  EXPECT_FALSE(legacy_json_texts_equal("1", "1.0"));
  EXPECT_TRUE(legacy_json_texts_equal("2.50", "2.5"));
  EXPECT_FALSE(legacy_json_texts_equal("-1", "18446744073709551615"));
  EXPECT_TRUE(legacy_json_texts_equal("not json", "not json"));
  EXPECT_FALSE(legacy_json_texts_equal("not json", "1"));

  Transcript stored{.memo = "m", .words_json = R"([{"id":"w","t":1}])", .speaker_hints_json = "[]"};
  EXPECT_TRUE(legacy_transcript_same_content("m", R"([{"t":1, "id":"w"}])", " [ ] ", stored));
  EXPECT_FALSE(legacy_transcript_same_content("m ", stored.words_json, "[]", stored));
  EXPECT_FALSE(legacy_document_same_body("markdown", "x", SessionDocument{.body_format = "prosemirror_json", .body = "x"}));
}

TEST(LegacyRowHelpers, RecoveryPlaceholders) {
  EXPECT_TRUE(session_metadata_is_recovery_placeholder(
      R"({"legacy_recovery":{"reason":"missing_session_metadata","source_path":"x","source_sha256":"y"}})"));
  for (const char* other : {R"({"legacy_recovery":{"reason":"duplicate_document_id"}})", "{}", ""}) {
    EXPECT_FALSE(session_metadata_is_recovery_placeholder(other)) << other;
  }
}

TEST(LegacyRowHelpers, RowIdsAndTables) {
  EXPECT_EQ(legacy_row_id(LegacyRow(AppSetting{"legacy_settings_document", "{}"})), "legacy_settings_document");
  EXPECT_EQ(legacy_row_id(LegacyRow(Transcript{.id = "t"})), "t");
  EXPECT_EQ(legacy_row_table_name(0), "calendars");
  EXPECT_EQ(legacy_row_table_name(LegacyRow(Transcript{})), "transcripts");
  EXPECT_EQ(legacy_row_table_name(16), "app_settings");
}

TEST(LegacyDocumentIds, SameDocumentsShareAnIdDifferentOnesAreRekeyed) {
  LegacyDocumentIdIndex index;
  auto doc = [](std::string body, std::string title) {
    return SessionDocument{.id = "d1", .session_id = "s", .kind = "summary", .title = std::move(title),
                           .body = std::move(body)};
  };
  auto first = doc("word", "Title");
  dedupe_legacy_document_id(index, first, "sessions/s/a.md", "sha-a");
  EXPECT_EQ(first.id, "d1");

  auto blank_twin = doc(" &nbsp; ", "  ");
  dedupe_legacy_document_id(index, blank_twin, "sessions/s/b.md", "sha-b");
  EXPECT_EQ(blank_twin.id, "d1");
  EXPECT_EQ(blank_twin.import_note, std::nullopt);
  EXPECT_EQ(index["d1"].size(), 1u);

  auto other = doc("other words", "Title");
  dedupe_legacy_document_id(index, other, "sessions/s/c.md", "sha-c");
  EXPECT_EQ(other.id, legacy_text_sha256("legacy-recovered-document:d1:sessions/s/c.md:sha-c"));
  EXPECT_EQ(other.import_note, "recovered_duplicate_document_id");
  EXPECT_EQ(other.generation_metadata_json,
            R"({"legacy_recovery":{"conflicting_source_path":"sessions/s/a.md","original_id":"d1",)"
            R"("reason":"duplicate_document_id","source_path":"sessions/s/c.md","source_sha256":"sha-c"}})");

  auto third = doc("other words", "");
  dedupe_legacy_document_id(index, third, "sessions/s/d.md", "sha-d");
  EXPECT_EQ(third.id, other.id);

  auto case_differs = doc("word", "title");
  dedupe_legacy_document_id(index, case_differs, "sessions/s/e.md", "sha-e");
  EXPECT_NE(case_differs.id, "d1");
  auto other_kind = doc("word", "Title");
  other_kind.kind = "note";
  dedupe_legacy_document_id(index, other_kind, "sessions/s/f.md", "sha-f");
  EXPECT_EQ(other_kind.import_note, "recovered_duplicate_document_id");
}

}  // namespace
}  // namespace legacy_vault
