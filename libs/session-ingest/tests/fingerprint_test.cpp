#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <json/write.hpp>

#include "sample_envelope.hpp"
#include "session-ingest/fingerprint.hpp"

namespace session_ingest {
namespace {

SessionIngestEnvelope small_envelope() {
  SessionIngestEnvelope e;
  e.schema_version = 1;
  e.source_id = "src-1";
  e.revision = 2;
  e.finalized = true;
  e.workspace_id = "ws-1";
  e.owner_user_id = "u-1";
  e.session = {.id = "s-1", .title = "Standup", .status = "active", .created_at = "2025-01-02T03:04:05.000Z",
               .updated_at = "2025-01-02T03:34:05.000Z", .started_at = "2025-01-02T03:04:05.000Z",
               .ended_at = "2025-01-02T03:34:05.000Z", .language = "en"};
  return e;
}

TEST(EnvelopeFingerprint, CanonicalTextOfASmallEnvelope) {
  EXPECT_EQ(envelope_canonical_text(small_envelope()),
            R"({"attach_to_existing":false,"attachments":[],"documents":[],"finalized":true,"owner_user_id":"u-1",)"
            R"("participants":[],"revision":2,"schema_version":1,"session":{"created_at":"2025-01-02T03:04:05.000Z",)"
            R"("ended_at":"2025-01-02T03:34:05.000Z","event":null,"event_id":"","external_event_id":"",)"
            R"("external_provider":"","id":"s-1","language":"en","metadata":{},"series_id":"",)"
            R"("started_at":"2025-01-02T03:04:05.000Z","status":"active","timezone":"","title":"Standup",)"
            R"("updated_at":"2025-01-02T03:34:05.000Z"},"source_id":"src-1","transcripts":[],"workspace_id":"ws-1"})");
  // sha256sum of that text
  EXPECT_EQ(envelope_content_hash(small_envelope()), "8f74daf1b98d8262feb24000bf49806691d409f9ed39a463dc86ad880b900f8b");
}

TEST(EnvelopeFingerprint, RecordsAreWrittenWholeInKeyOrder) {
  SessionIngestEnvelope e = small_envelope();
  e.transcripts = {{.id = "t", .words = {{.id = "w", .text = "x", .start_ms = -5}}}};
  e.attachments = {{.id = "a", .size_bytes = 0}};
  const std::string text = envelope_canonical_text(e);
  EXPECT_NE(text.find(R"({"audio_attachment_id":"","created_at":"","ended_at_ms":null,"id":"t",)"), std::string::npos);
  EXPECT_NE(text.find(R"({"channel":0,"end_ms":0,"id":"w","metadata":{},"speaker":null,"start_ms":-5,"text":"x"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("size_bytes":0,)"), std::string::npos);
}

TEST(EnvelopeFingerprint, TheMeasuredLengthIsTheCanonicalTextsLength) {
  SessionIngestEnvelope e = testing::sample_envelope();
  e.session.metadata = {{"z", {{"b", 1e300}, {"a", "\u0001"}}}, {"a", -0.0}};
  e.session.event = nlohmann::json::array({1.5e-7, nullptr});
  EXPECT_EQ(envelope_json_length(e), envelope_canonical_text(e).size());
  EXPECT_NE(json::to_text(e, {.exponent_sign = true}), envelope_canonical_text(e));
}

TEST(EnvelopeFingerprint, StringsAndNumbersOfMetadata) {
  struct Case {
    nlohmann::json value;
    std::string written;
  };
  const Case cases[] = {
      {"\x01", R"("\u0001")"},
      {"\x1f", R"("\u001f")"},
      {"\t\b\f\n\r\"\\", R"("\t\b\f\n\r\"\\")"},
      {"/\x7f\xc3\xa9", "\"/\x7f\xc3\xa9\""},
      {1, "1"},
      {-3, "-3"},
      {1.0, "1.0"},
      {1e300, "1e+300"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "1e-6"},
      {0.00001, "0.00001"},
      {1000000000000000.0, "1000000000000000.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {{{"b", 1}, {"B", 2}, {"a", 3}}, R"({"B":2,"a":3,"b":1})"},
  };
  for (const auto& c : cases) {
    SessionIngestEnvelope e = small_envelope();
    e.session.metadata["k"] = c.value;
    EXPECT_NE(envelope_canonical_text(e).find(R"("metadata":{"k":)" + c.written + "}"), std::string::npos) << c.written;
  }
}

TEST(EnvelopeFingerprint, ReadOrderIsIrrelevantAndEveryMemberCounts) {
  auto read = [](const char* text) {
    auto envelope = ingest_record_from_value<SessionIngestEnvelope>(nlohmann::json::parse(text));
    EXPECT_TRUE(envelope) << envelope.error().message;
    return envelope_content_hash(*envelope);
  };
  EXPECT_EQ(read(R"({"schema_version":1,"source_id":"s","revision":1,"finalized":false,"workspace_id":"w",
                     "owner_user_id":"u","session":{"id":"s","title":"t","status":"a","created_at":"c",
                     "updated_at":"u","metadata":{"x":1,"y":{"b":2,"a":[{"d":1,"c":2}]}},"event":{"q":1,"p":2}}})"),
            read(R"({"session":{"event":{"p":2,"q":1},"metadata":{"y":{"a":[{"c":2,"d":1}],"b":2},"x":1},
                     "updated_at":"u","created_at":"c","status":"a","title":"t","id":"s"},"owner_user_id":"u",
                     "workspace_id":"w","finalized":false,"revision":1,"source_id":"s","schema_version":1})"));

  const std::string base = envelope_content_hash(testing::sample_envelope());
  const std::function<void(SessionIngestEnvelope&)> changes[] = {
      [](SessionIngestEnvelope& e) { e.revision = 2; },
      [](SessionIngestEnvelope& e) { e.finalized = true; },
      [](SessionIngestEnvelope& e) { e.attach_to_existing = true; },
      [](SessionIngestEnvelope& e) { e.schema_version = 2; },
      [](SessionIngestEnvelope& e) { std::swap(e.transcripts[0].words[0], e.transcripts[0].words[1]); },
      [](SessionIngestEnvelope& e) { e.transcripts[0].words[1].speaker.reset(); },
  };
  for (const auto& change : changes) {
    SessionIngestEnvelope e = testing::sample_envelope();
    change(e);
    EXPECT_NE(envelope_content_hash(e), base);
  }
}

}  // namespace
}  // namespace session_ingest
