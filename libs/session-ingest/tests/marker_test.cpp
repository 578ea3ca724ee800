#include <gtest/gtest.h>

#include <json/write.hpp>

#include "session-ingest/error.hpp"

namespace session_ingest {
namespace {

using Json = nlohmann::json;

const std::string kHash(64, 'a');

TEST(IngestMarker, StoredInKeyOrderAndReadInBothForms) {
  const IngestMarker marker{"a", 7, kHash, false};
  EXPECT_EQ(json::to_text(marker_to_value(marker)),
            R"({"content_hash":")" + kHash + R"(","finalized":false,"revision":7,"source_id":"a"})");

  struct Case {
    Json value;
    std::string expected;  // "ok" or the error's text
  };
  const Json stored = marker_to_value(marker);
  Json extra = stored;
  extra["note"] = "kept elsewhere";
  Json no_hash = stored;
  no_hash.erase("content_hash");
  Json string_revision = stored;
  string_revision["revision"] = "7";
  Json negative_revision = stored;
  negative_revision["revision"] = -7;
  const Case cases[] = {
      {stored, "ok"},
      {extra, "ok"},
      {Json::array({"a", 7, kHash, false}), "ok"},
      {no_hash, "could not serialize session ingest data: missing field `content_hash`"},
      {string_revision, "could not serialize session ingest data: invalid type: string \"7\", expected u64"},
      {negative_revision, "could not serialize session ingest data: invalid value: integer `-7`, expected u64"},
      {"marker", "could not serialize session ingest data: invalid type: string \"marker\", expected struct IngestMarker"},
  };
  for (const auto& c : cases) {
    auto read = marker_from_value(c.value);
    EXPECT_EQ(read ? "ok" : read.error().to_string(), c.expected) << c.value.dump();
    if (read) { EXPECT_EQ(*read, marker); }
  }
}

TEST(SessionIngestError, Texts) {
  using E = SessionIngestError;
  const std::pair<E, std::string> cases[] = {
      {E::StaleRevision{2, 5}, "revision 2 is older than applied revision 5"},
      {E::SessionFinalized{"s", 5}, "session 's' already finalized at revision 5"},
      {E::ForeignRecord{"human", "h"}, "human 'h' belongs to a different session, workspace, or owner"},
      {E::RecordNotOwnedBySource{"document", "d", "bot"}, "document 'd' is not owned by capture source 'bot'"},
      {E::RevisionContentMismatch{3}, "revision 3 was already applied with different content"},
      {E::SessionDeleted{"s"}, "session 's' was deleted"},
      {db_core::Error::database(5, "database is locked"),
       "could not apply session ingest envelope: error returned from database: (code: 5) database is locked"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

}  // namespace
}  // namespace session_ingest
