#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sample_envelope.hpp"
#include "session-ingest/validate.hpp"

namespace session_ingest {
namespace {

using testing::sample_envelope;

struct Case {
  const char* name;
  std::function<void(SessionIngestEnvelope&, std::string& workspace, std::uint64_t& length)> change;
  std::string expected;  // "ok" or the error's text
};

std::string invalid(std::string message) { return "invalid session ingest envelope: " + message; }

TEST(ValidateIngestEnvelope, RulesInOrder) {
  using E = SessionIngestEnvelope;
  using W = std::string;
  using L = std::uint64_t;
  const Case cases[] = {
      {"valid", [](E&, W&, L&) {}, "ok"},
      {"size at the limit", [](E&, W&, L& l) { l = 2097152; }, "ok"},
      {"size over the limit runs first",
       [](E& e, W&, L& l) {
         l = 2097153;
         e.schema_version = 2;
       },
       "session ingest envelope is 2097153 bytes; maximum is 2097152"},
      {"schema 2", [](E& e, W&, L&) { e.schema_version = 2; },
       "session ingest schema 2 is unsupported; supported version is 1"},
      {"revision 0", [](E& e, W&, L&) { e.revision = 0; }, invalid("revision must be greater than zero")},
      {"expected workspace of spaces", [](E&, W& w, L&) { w = "   "; }, invalid("expected workspace id must not be empty")},
      {"expected workspace empty", [](E&, W& w, L&) { w = ""; }, invalid("expected workspace id must not be empty")},
      {"workspace id blank", [](E& e, W&, L&) { e.workspace_id = "\u3000"; }, invalid("workspace id must not be empty")},
      {"trailing space", [](E&, W& w, L&) { w = "ws-1 "; }, "workspace mismatch: expected 'ws-1 ', received 'ws-1'"},
      {"owner empty", [](E& e, W&, L&) { e.owner_user_id = ""; }, invalid("owner user id must not be empty")},
      {"source id of 256 bytes", [](E& e, W&, L&) { e.source_id = std::string(256, 's'); },
       invalid("source id exceeds 255 bytes")},
      {"session id empty", [](E& e, W&, L&) { e.session.id = ""; }, invalid("session id must not be empty")},
      // The session id names the session's folder in the vault: the vault's own rule holds here.
      {"session id a traversal", [](E& e, W&, L&) { e.session.id = "../../../../etc/passwd"; },
       invalid("session id must be a UUID")},
      {"session id with NUL",
       [](E& e, W&, L&) { e.session.id = std::string("6f1c1f3e-1111-4a2b-9c3d-000000000001\0x", 38); },
       invalid("session id must be a UUID")},
      {"session id not a UUID", [](E& e, W&, L&) { e.session.id = "s-1"; }, invalid("session id must be a UUID")},
      {"session id a UUID in braces", [](E& e, W&, L&) { e.session.id = "{6F1C1F3E-1111-4A2B-9C3D-000000000001}"; },
       "ok"},
      {"title of 1024 bytes", [](E& e, W&, L&) { e.session.title = std::string(1024, 't'); }, "ok"},
      {"title of 1025 bytes", [](E& e, W&, L&) { e.session.title = std::string(1025, 't'); },
       invalid("session title exceeds 1024 bytes")},
      {"title of 400 three-byte code points",
       [](E& e, W&, L&) {
         e.session.title.clear();
         for (int i = 0; i < 400; ++i) e.session.title += "\u20ac";
       },
       invalid("session title exceeds 1024 bytes")},
      {"status of 65 bytes", [](E& e, W&, L&) { e.session.status = std::string(65, 'a'); },
       invalid("session status exceeds 64 bytes")},
      {"created_at blank", [](E& e, W&, L&) { e.session.created_at = "\t"; }, invalid("session created_at must not be empty")},
      {"started_at empty", [](E& e, W&, L&) { e.session.started_at = ""; }, "ok"},
      {"started_at a space", [](E& e, W&, L&) { e.session.started_at = " "; },
       invalid("session started_at must not be empty")},
      {"reserved key in session metadata", [](E& e, W&, L&) { e.session.metadata["corvane_capture_ingest"] = 1; },
       invalid("metadata key 'corvane_capture_ingest' is reserved")},
      {"reserved key nested", [](E& e, W&, L&) { e.session.metadata["x"] = {{"corvane_capture_ingest", 1}}; }, "ok"},
      {"d1 twice",
       [](E& e, W&, L&) {
         e.documents[0].id = "d1";
         e.documents.push_back(e.documents[0]);
       },
       invalid("duplicate document id 'd1'")},
      {"d1 and D1",
       [](E& e, W&, L&) {
         e.documents[0].id = "d1";
         e.documents.push_back(e.documents[0]);
         e.documents[1].id = "D1";
       },
       "ok"},
      {"document updated_at empty", [](E& e, W&, L&) { e.documents[0].updated_at = ""; },
       invalid("document updated_at must not be empty")},
      {"reserved key in generation metadata",
       [](E& e, W&, L&) { e.documents[0].generation_metadata["corvane_capture_ingest"] = true; },
       invalid("metadata key 'corvane_capture_ingest' is reserved")},
      {"ProseMirror body followed by x",
       [](E& e, W&, L&) {
         e.documents[0].format = DocumentFormat::prosemirror_json;
         e.documents[0].body = R"({"type":"doc"}x)";
       },
       invalid("document 'd-1' contains invalid ProseMirror JSON: trailing characters at line 1 column 15")},
      {"ProseMirror body an empty array",
       [](E& e, W&, L&) {
         e.documents[0].format = DocumentFormat::prosemirror_json;
         e.documents[0].body = " [] \n";
       },
       "ok"},
      {"ProseMirror body a string",
       [](E& e, W&, L&) {
         e.documents[0].format = DocumentFormat::prosemirror_json;
         e.documents[0].body = R"("text")";
       },
       "ok"},
      {"markdown body is not read", [](E& e, W&, L&) { e.documents[0].body = "{x"; }, "ok"},
      {"transcript id twice", [](E& e, W&, L&) { e.transcripts.push_back(e.transcripts[0]); },
       invalid("duplicate transcript id 't-1'")},
      {"transcript 5 to 5 ms",
       [](E& e, W&, L&) {
         e.transcripts[0].started_at_ms = 5;
         e.transcripts[0].ended_at_ms = 5;
       },
       "ok"},
      {"transcript 5 to 4 ms",
       [](E& e, W&, L&) {
         e.transcripts[0].started_at_ms = 5;
         e.transcripts[0].ended_at_ms = 4;
       },
       invalid("transcript 't-1' has an invalid time range")},
      {"transcript from -1 without an end",
       [](E& e, W&, L&) {
         e.transcripts[0].started_at_ms = -1;
         e.transcripts[0].ended_at_ms.reset();
       },
       invalid("transcript 't-1' has an invalid time range")},
      {"word id twice", [](E& e, W&, L&) { e.transcripts[0].words[1].id = "w-1"; }, invalid("duplicate word id 'w-1'")},
      {"word ending before it starts", [](E& e, W&, L&) { e.transcripts[0].words[1].end_ms = 399; },
       invalid("word 'w-2' has an invalid time range")},
      {"word from -1", [](E& e, W&, L&) { e.transcripts[0].words[0].start_ms = -1; },
       invalid("word 'w-1' has an invalid time range")},
      {"hint naming a word of another transcript",
       [](E& e, W&, L&) {
         e.transcripts.push_back(e.transcripts[0]);
         e.transcripts[1].id = "t-2";
         e.transcripts[1].words[0].id = "w-9";
         e.transcripts[0].speaker_hints[0].word_id = "w-9";
       },
       invalid("speaker hint 'h-1' references unknown word 'w-9'")},
      {"hint with an empty word id", [](E& e, W&, L&) { e.transcripts[0].speaker_hints[0].word_id = ""; },
       invalid("speaker hint 'h-1' references unknown word ''")},
      {"participant human id empty", [](E& e, W&, L&) { e.participants[0].human_id = ""; }, "ok"},
      {"participant human id a space", [](E& e, W&, L&) { e.participants[0].human_id = " "; },
       invalid("participant human id must not be empty")},
      {"attachment of 2^63 - 1 bytes", [](E& e, W&, L&) { e.attachments[0].size_bytes = 9223372036854775807ULL; }, "ok"},
      {"attachment of 2^63 bytes", [](E& e, W&, L&) { e.attachments[0].size_bytes = 9223372036854775808ULL; },
       invalid("attachment 'a-1' exceeds the supported size")},
      {"attachment object key of 2049 bytes", [](E& e, W&, L&) { e.attachments[0].object_key = std::string(2049, 'k'); },
       invalid("attachment object key exceeds 2048 bytes")},
      {"unknown audio attachment", [](E& e, W&, L&) { e.transcripts[0].audio_attachment_id = "a-9"; },
       invalid("transcript 't-1' references unknown attachment 'a-9'")},
      {"attachment faults come before audio references",
       [](E& e, W&, L&) {
         e.transcripts[0].audio_attachment_id = "a-9";
         e.attachments[0].filename = "";
       },
       invalid("attachment filename must not be empty")},
      {"reserved key in a word's metadata is free",
       [](E& e, W&, L&) { e.transcripts[0].words[0].metadata["corvane_capture_ingest"] = 1; }, "ok"},
  };
  for (const auto& c : cases) {
    SessionIngestEnvelope envelope = sample_envelope();
    std::string workspace = "ws-1";
    std::uint64_t length = 1000;
    c.change(envelope, workspace, length);
    auto valid = validate_ingest_envelope(workspace, envelope, length);
    EXPECT_EQ(valid ? "ok" : valid.error().to_string(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace session_ingest
