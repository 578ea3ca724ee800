#include "legacy-vault/row_helpers.hpp"

#include <base/utf8.hpp>

#include "readers.hpp"

namespace legacy_vault {
namespace {

// Numbers differ by sort (non-negative integer, negative integer, floating point) before by value.
int number_sort(const nlohmann::json& v) {
  if (v.is_number_float()) return 2;
  if (v.is_number_unsigned()) return 0;
  return v.get<std::int64_t>() < 0 ? 1 : 0;
}

bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number() && b.is_number()) {
    const int sort = number_sort(a);
    if (sort != number_sort(b)) return false;
    if (sort == 2) return a.get<double>() == b.get<double>();
    if (sort == 1) return a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same_json(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
      if (it.key() != jt.key() || !same_json(it.value(), jt.value())) return false;
    }
    return true;
  }
  return a == b;
}

bool is_empty_paragraph(const nlohmann::json& node) {
  if (!node.is_object()) return false;
  const auto* type = json_member(node, "type");
  if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "paragraph") return false;
  const auto* content = json_member(node, "content");
  return content == nullptr || (content->is_array() && content->empty());
}

}  // namespace

bool is_blank_legacy_text(std::string_view text) {
  const auto trimmed = base::trim_unicode_white_space(text);
  return trimmed.empty() || trimmed == "&nbsp;";
}

bool legacy_document_body_is_empty(std::string_view body_format, std::string_view body) {
  const auto trimmed = base::trim_unicode_white_space(body);
  if (trimmed.empty() || trimmed == "&nbsp;") return true;
  if (body_format != "prosemirror_json") return false;
  auto doc = parse_legacy_json(trimmed);
  if (!doc || !doc->is_object()) return false;
  const auto* type = json_member(*doc, "type");
  if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "doc") return false;
  const auto* content = json_member(*doc, "content");
  if (content == nullptr) return true;
  if (!content->is_array()) return false;
  for (const auto& node : *content) {
    if (!is_empty_paragraph(node)) return false;
  }
  return true;
}

bool legacy_document_same_body(std::string_view body_format, std::string_view body, const SessionDocument& document) {
  return body_format == document.body_format && body == document.body;
}

bool is_empty_legacy_json_list(std::string_view text) {
  const auto trimmed = base::trim_unicode_white_space(text);
  if (trimmed.empty()) return true;
  auto value = parse_legacy_json(trimmed);
  return value && value->is_array() && value->empty();
}

bool legacy_transcript_is_empty(std::string_view memo, std::string_view words_json,
                                std::string_view speaker_hints_json) {
  return base::trim_unicode_white_space(memo).empty() && is_empty_legacy_json_list(words_json) &&
         is_empty_legacy_json_list(speaker_hints_json);
}

bool legacy_json_texts_equal(std::string_view a, std::string_view b) {
  auto left = parse_legacy_json(a);
  auto right = left ? parse_legacy_json(b) : left;
  if (!left || !right) return a == b;
  return same_json(*left, *right);
}

bool legacy_transcript_same_content(std::string_view memo, std::string_view words_json,
                                    std::string_view speaker_hints_json, const Transcript& transcript) {
  return memo == transcript.memo && legacy_json_texts_equal(words_json, transcript.words_json) &&
         legacy_json_texts_equal(speaker_hints_json, transcript.speaker_hints_json);
}

bool session_metadata_is_recovery_placeholder(std::string_view metadata_json) {
  auto value = parse_legacy_json(metadata_json);
  if (!value || !value->is_object()) return false;
  const auto* recovery = json_member(*value, "legacy_recovery");
  if (recovery == nullptr || !recovery->is_object()) return false;
  const auto* reason = json_member(*recovery, "reason");
  return reason != nullptr && reason->is_string() && reason->get_ref<const std::string&>() == "missing_session_metadata";
}

}  // namespace legacy_vault
