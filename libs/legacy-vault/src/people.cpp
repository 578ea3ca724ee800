// People and organizations: one markdown file each, fields in the front matter, the memo in the body.
#include <base/utf8.hpp>
#include <frontmatter/document.hpp>

#include "readers.hpp"

namespace legacy_vault {
namespace {

struct PersonFile {
  std::map<std::string, nlohmann::json> fields;
  std::string id;
  std::string memo;
};

std::expected<PersonFile, std::string> read_person_file(const std::filesystem::path& path, std::string_view text) {
  auto parsed = frontmatter::parse_frontmatter_document(text);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  auto id = legacy_file_stem_id(path);
  if (!id) return std::unexpected(std::move(id.error()));
  return PersonFile{std::move(parsed->frontmatter), std::move(*id),
                    std::string(base::trim_unicode_white_space(parsed->content))};
}

const nlohmann::json* field(const PersonFile& file, std::string_view key) {
  auto found = file.fields.find(std::string(key));
  return found == file.fields.end() ? nullptr : &found->second;
}

std::string person_email(const PersonFile& file) {
  const auto* emails = field(file, "emails");
  if (emails == nullptr || !emails->is_array()) return legacy_string_or_empty(field(file, "email"));
  std::string joined;
  for (const auto& element : *emails) {
    if (!element.is_string()) continue;
    const auto address = base::trim_unicode_white_space(element.get_ref<const std::string&>());
    if (address.empty()) continue;
    if (!joined.empty()) joined += ',';
    joined += address;
  }
  return joined;
}

// The fields a person and an organization share; the row is the file's only one.
template <class Row>
LegacySourceRows one_row(const PersonFile& file, Row row) {
  row.id = file.id;
  row.owner_user_id = legacy_string_or_empty(field(file, "user_id"));
  row.name = legacy_string_or_empty(field(file, "name"));
  row.memo = file.memo;
  row.pinned = legacy_true(field(file, "pinned"));
  row.pin_order = legacy_integer_value(field(file, "pin_order"));
  row.created_at = legacy_string_or_empty(field(file, "created_at"));
  LegacySourceRows out;
  out.rows.emplace_back(std::move(row));
  return out;
}

}  // namespace

std::expected<LegacySourceRows, std::string> read_legacy_person(const std::filesystem::path& path,
                                                                std::string_view text) {
  auto file = read_person_file(path, text);
  if (!file) return std::unexpected(std::move(file.error()));
  Human row;
  row.organization_id = legacy_string_or_empty(field(*file, "org_id"));
  row.email = person_email(*file);
  row.phone = legacy_string_or_empty(field(*file, "phone"));
  row.job_title = legacy_string_or_empty(field(*file, "job_title"));
  row.linkedin_username = legacy_string_or_empty(field(*file, "linkedin_username"));
  return one_row(*file, std::move(row));
}

std::expected<LegacySourceRows, std::string> read_legacy_organization(const std::filesystem::path& path,
                                                                      std::string_view text) {
  auto file = read_person_file(path, text);
  if (!file) return std::unexpected(std::move(file.error()));
  return one_row(*file, Organization{});
}

}  // namespace legacy_vault
