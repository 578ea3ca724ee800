// libFuzzer entry for the readers of the earlier library. The first byte picks the kind of file the
// rest is read as (its value modulo the 12 text kinds; attachments are bytes and never parsed);
// besides crashes, leaks and time-outs it checks that every JSON text a reader writes into a row
// parses again, and that a file read twice gives the same rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <json/json.hpp>
#include <nlohmann/json.hpp>

#include "legacy-vault/reader.hpp"
#include "legacy-vault/row_helpers.hpp"

namespace {

using legacy_vault::LegacySourceKind;

struct KindFile {
  LegacySourceKind kind;
  const char* source_path;
};

// Paths under a root that does not exist: the session readers look for siblings and find none.
constexpr KindFile kFiles[] = {
    {LegacySourceKind::calendar, "calendars.json"},
    {LegacySourceKind::event, "events.json"},
    {LegacySourceKind::template_, "templates.json"},
    {LegacySourceKind::session_meta, "sessions/Work/s1/_meta.json"},
    {LegacySourceKind::session_document, "sessions/s1/_summary.md"},
    {LegacySourceKind::transcript, "sessions/s1/transcript.json"},
    {LegacySourceKind::human, "humans/Ann.md"},
    {LegacySourceKind::organization, "organizations/Acme.md"},
    {LegacySourceKind::tasks, "tasks.json"},
    {LegacySourceKind::daily_notes, "daily_notes.json"},
    {LegacySourceKind::chat, "chats/c1/messages.json"},
    {LegacySourceKind::settings, "settings.json"},
};

void check_json(const std::string& text) {
  if (!json::from_text<nlohmann::json>(text)) std::abort();
}

void check_rows(const legacy_vault::LegacySourceRows& rows) {
  for (const auto& row : rows.rows) {
    if (const auto* t = std::get_if<legacy_vault::Transcript>(&row)) {
      check_json(t->words_json);
      check_json(t->speaker_hints_json);
      check_json(t->metadata_json);
      if (!legacy_vault::legacy_transcript_same_content(t->memo, t->words_json, t->speaker_hints_json, *t)) std::abort();
    } else if (const auto* s = std::get_if<legacy_vault::Session>(&row)) {
      check_json(s->metadata_json);
      if (!s->event_json.empty()) check_json(s->event_json);
    } else if (const auto* m = std::get_if<legacy_vault::ChatMessage>(&row)) {
      check_json(m->metadata_json);
      check_json(m->parts_json);
    } else if (const auto* a = std::get_if<legacy_vault::ActionItem>(&row)) {
      check_json(a->body_json);
    } else if (const auto* tp = std::get_if<legacy_vault::Template>(&row)) {
      check_json(tp->sections_json);
      if (tp->targets_json) check_json(*tp->targets_json);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& file = kFiles[data[0] % (sizeof kFiles / sizeof kFiles[0])];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::filesystem::path root = "/nonexistent-legacy-fuzz-root";
  const legacy_vault::LegacySource source{root / file.source_path, file.source_path, file.kind};
  const auto sha = legacy_vault::legacy_source_sha256(bytes);
  auto first = legacy_vault::read_legacy_vault(root, source, bytes, sha);
  auto second = legacy_vault::read_legacy_vault(root, source, bytes, sha);
  if (first.has_value() != second.has_value()) std::abort();
  if (!first) {
    if (first.error() != second.error() || first.error().empty()) std::abort();
    return 0;
  }
  if (first->rows != second->rows || first->issues != second->issues) std::abort();
  check_rows(*first);
  return 0;
}
