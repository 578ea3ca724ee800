#pragma once
// Markdown documents that may begin with a block of YAML front matter between two "---" lines.
//
//   parse_markdown_document   text -> front matter (YAML values) and content, or an error
//   parse_frontmatter_document text -> ParsedDocument (JSON values); no opening "---" is no error
//   render_parsed_document    ParsedDocument -> text, keys in ascending byte order
//
// All three are pure functions of their input and may run on any number of threads at once.
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include <json/json.hpp>
#include <nlohmann/json.hpp>

#include "frontmatter/yaml_value.hpp"

namespace frontmatter {

// Limits of the reader: nesting of sequences and mappings (the top-level mapping is level 1),
// nodes copied by alias expansion in one document, and the size of a text it parses at all.
inline constexpr int kMaxDepth = 128;
inline constexpr std::size_t kMaxAliasNodes = 10'000;
inline constexpr std::size_t kMaxTextBytes = 16 * 1024 * 1024;

struct FrontmatterError {
  enum class Kind { MissingOpeningDelimiter, MissingClosingDelimiter, Yaml };
  Kind kind;
  std::string message;  // Yaml: the reader's or writer's message

  // "missing opening delimiter", "missing closing delimiter",
  // "failed to parse YAML frontmatter: <message>".
  std::string to_string() const;
};

struct FrontmatterDocument {
  std::map<std::string, YamlValue> frontmatter;
  std::string content;
};

struct ParsedDocument {
  std::map<std::string, nlohmann::json> frontmatter;
  std::string content;
  friend bool operator==(const ParsedDocument&, const ParsedDocument&) = default;
};

constexpr auto json_schema(json::tag<ParsedDocument>) {
  return json::record<ParsedDocument>("ParsedDocument", json::field("frontmatter", &ParsedDocument::frontmatter),
                                      json::field("content", &ParsedDocument::content));
}

std::expected<FrontmatterDocument, FrontmatterError> parse_markdown_document(std::string_view text);

std::expected<ParsedDocument, FrontmatterError> parse_frontmatter_document(std::string_view text);

std::expected<std::string, FrontmatterError> render_parsed_document(const ParsedDocument& document);

// One front matter value as JSON; none when it cannot be converted (a mapping key that is null, a
// non-finite float, a collection or a tagged value). NaN and the infinities become null.
std::optional<nlohmann::json> yaml_to_json(const YamlValue& value);

}  // namespace frontmatter
