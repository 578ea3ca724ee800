#pragma once
// A small valid envelope for the tests: one document, one transcript with two words and a hint, one
// participant naming a person, one attachment holding the transcript's audio.
#include "session-ingest/records.hpp"

namespace session_ingest::testing {

inline SessionIngestEnvelope sample_envelope() {
  SessionIngestEnvelope e;
  e.schema_version = 1;
  e.source_id = "bot";
  e.revision = 1;
  e.workspace_id = "ws-1";
  e.owner_user_id = "u-1";
  e.session = {.id = "0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b", .title = "Standup", .status = "active", .created_at = "2025-01-02T03:04:05.000Z",
               .updated_at = "2025-01-02T03:34:05.000Z", .started_at = "2025-01-02T03:04:05.000Z",
               .ended_at = "2025-01-02T03:34:05.000Z", .timezone = "Europe/Berlin", .language = "en"};
  e.documents = {{.id = "d-1", .kind = DocumentKind::note, .format = DocumentFormat::markdown, .title = "Notes",
                  .body = "# Notes\n- ship it", .created_at = "2025-01-02T03:34:05.000Z",
                  .updated_at = "2025-01-02T03:34:05.000Z"}};
  e.transcripts = {{.id = "t-1",
                    .provider = "bot",
                    .started_at_ms = 0,
                    .ended_at_ms = 1800000,
                    .audio_attachment_id = "a-1",
                    .words = {{.id = "w-1", .text = "Hello", .start_ms = 0, .end_ms = 400},
                              {.id = "w-2", .text = "team", .start_ms = 400, .end_ms = 800, .speaker = "Ann"}},
                    .speaker_hints = {{.id = "h-1", .word_id = "w-1", .type = "name", .value = "Ann"}},
                    .created_at = "2025-01-02T03:34:05.000Z",
                    .updated_at = "2025-01-02T03:34:05.000Z"}};
  e.participants = {{.id = "p-1", .human_id = "hu-1", .display_name = "Ann", .email = "ann@example.com",
                     .created_at = "2025-01-02T03:04:05.000Z", .updated_at = "2025-01-02T03:04:05.000Z"}};
  e.attachments = {{.id = "a-1", .filename = "audio.ogg", .content_type = "audio/ogg", .size_bytes = 1000,
                    .sha256 = "00", .object_key = "ws-1/0b5e7a52-3c1d-4f6e-8a9b-2c4d6e8f0a1b/audio.ogg", .created_at = "2025-01-02T03:04:05.000Z",
                    .updated_at = "2025-01-02T03:04:05.000Z"}};
  return e;
}

}  // namespace session_ingest::testing
