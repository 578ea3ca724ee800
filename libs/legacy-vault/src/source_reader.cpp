// The entry point: one legacy file handed to the reader of its kind.
#include <base/utf8.hpp>

#include "legacy-vault/reader.hpp"
#include "readers.hpp"

namespace legacy_vault {
namespace {

// "source is not valid UTF-8: invalid utf-8 sequence of <n> bytes from index <i>", or nothing.
std::optional<std::string> utf8_problem(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto sequence = base::decode_utf8(bytes.substr(i));
    if (!sequence.valid) {
      return "source is not valid UTF-8: invalid utf-8 sequence of " + std::to_string(sequence.length) +
             " bytes from index " + std::to_string(i);
    }
    i += sequence.length;
  }
  return std::nullopt;
}

// settings.json: one row holding the document exactly as the file holds it.
std::expected<LegacySourceRows, std::string> read_legacy_settings(std::string_view text) {
  if (auto parsed = parse_legacy_json(text); !parsed) return std::unexpected(std::move(parsed.error()));
  LegacySourceRows out;
  out.rows.emplace_back(AppSetting{std::string(kLegacySettingsId), std::string(text)});
  return out;
}

// The reader of the source's kind, its rows as read.
std::expected<LegacySourceRows, std::string> read_by_kind(const std::filesystem::path& root, const LegacySource& source,
                                                          std::string_view bytes, std::string_view source_sha256) {
  if (source.kind == LegacySourceKind::attachment) return read_legacy_attachment(root, source, bytes, source_sha256);
  if (auto problem = utf8_problem(bytes)) return std::unexpected(std::move(*problem));
  const std::string_view text = bytes;
  switch (source.kind) {
    case LegacySourceKind::calendar:
      return legacy_calendar_rows(text);
    case LegacySourceKind::event:
      return read_legacy_events(text);
    case LegacySourceKind::template_: {
      auto root_object = parse_legacy_json_object(text);
      if (!root_object) return std::unexpected(std::move(root_object.error()));
      return legacy_template_rows(*root_object);
    }
    case LegacySourceKind::session_meta:
      return read_legacy_session_meta(root, source.path, text);
    case LegacySourceKind::session_document:
      return legacy_document_from_markdown(root, source.path, text, source_sha256);
    case LegacySourceKind::transcript:
      return read_legacy_transcript_file(root, source.path, text, source_sha256);
    case LegacySourceKind::human:
      return read_legacy_person(source.path, text);
    case LegacySourceKind::organization:
      return read_legacy_organization(source.path, text);
    case LegacySourceKind::tasks:
      return read_legacy_tasks(text);
    case LegacySourceKind::daily_notes:
      return read_legacy_daily_notes(text);
    case LegacySourceKind::chat:
      return read_legacy_chat(source.path, text);
    case LegacySourceKind::settings:
      return read_legacy_settings(text);
    case LegacySourceKind::attachment:
      break;
  }
  return std::unexpected(std::string("unknown legacy source kind"));
}

}  // namespace

std::expected<LegacySourceRows, std::string> read_legacy_vault(const std::filesystem::path& root,
                                                               const LegacySource& source, std::string_view bytes,
                                                               std::string_view source_sha256) {
  auto read = read_by_kind(root, source, bytes, source_sha256);
  if (read) bound_legacy_texts(*read);
  return read;
}

}  // namespace legacy_vault
