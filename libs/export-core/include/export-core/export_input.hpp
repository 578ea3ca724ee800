#pragma once
// What the front end hands over to export one meeting: notes and memo as markdown, the transcript as
// speaker and text items, and the title page's data as display text (printed as given). Unknown keys
// are skipped at every level; an optional key may be absent or null, and both mean "not given"; an
// empty string is a given value.
#include <json/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace export_core {

struct TranscriptItem {
  std::optional<std::string> speaker;  // "Unknown" when not given
  std::string text;
};

struct Transcript {
  std::vector<TranscriptItem> items;  // in reading order
};

struct ExportMetadata {
  std::string title;
  std::string created_at;
  std::vector<std::string> participants;  // in the order to print
  std::optional<std::string> event_title;
  std::optional<std::string> duration;
};

struct ExportInput {
  std::string enhanced_md;             // printed under "Summary"
  std::optional<std::string> memo_md;  // printed under "Memo"
  std::optional<Transcript> transcript;
  std::optional<ExportMetadata> metadata;  // without it there is no title page
};

constexpr auto json_schema(json::tag<TranscriptItem>) {
  return json::record<TranscriptItem>("TranscriptItem",
                                      json::field("speaker", &TranscriptItem::speaker),
                                      json::field("text", &TranscriptItem::text));
}

constexpr auto json_schema(json::tag<Transcript>) {
  return json::record<Transcript>("Transcript", json::field("items", &Transcript::items));
}

constexpr auto json_schema(json::tag<ExportMetadata>) {
  return json::record<ExportMetadata>("ExportMetadata",
                                      json::field("title", &ExportMetadata::title),
                                      json::field("createdAt", &ExportMetadata::created_at),
                                      json::field("participants", &ExportMetadata::participants),
                                      json::field("eventTitle", &ExportMetadata::event_title),
                                      json::field("duration", &ExportMetadata::duration));
}

constexpr auto json_schema(json::tag<ExportInput>) {
  return json::record<ExportInput>("ExportInput",
                                   json::field("enhancedMd", &ExportInput::enhanced_md),
                                   json::field("memoMd", &ExportInput::memo_md),
                                   json::field("transcript", &ExportInput::transcript),
                                   json::field("metadata", &ExportInput::metadata));
}

}  // namespace export_core
