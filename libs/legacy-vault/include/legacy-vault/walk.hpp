#pragma once
// The walk of the earlier library: every file the import knows, in import order, and the notes named
// exactly ".md" compared with the "_summary.md" beside them.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "legacy-vault/rows.hpp"

namespace legacy_vault {

// A ".md" note and the summary beside it with the same document id and session.
struct LegacyDocumentBaseline {
  std::string earlier_source_path;  // the ".md" file's source path
  std::string source_path;          // the "_summary.md" beside it
  SessionDocument document;         // the row read from the ".md" file
  bool superseded = false;          // the note says nothing the summary does not: it is no source
  friend bool operator==(const LegacyDocumentBaseline&, const LegacyDocumentBaseline&) = default;
};

struct LegacyLibrary {
  std::vector<LegacySource> sources;               // by (group, rank, source_path)
  std::vector<LegacyDocumentBaseline> baselines;   // by earlier_source_path
};

// A root that does not exist gives an empty library. A folder that cannot be listed fails the walk
// with the system's text. Links to folders are followed only inside the root and never twice into
// the same folder; a link to a file outside the root is left out.
std::expected<LegacyLibrary, std::string> list_legacy_sources(const std::filesystem::path& root);

// The kind of a file by its path below the root; none for a file the import does not know.
std::optional<LegacySourceKind> classify_legacy_source_path(std::string_view source_path);

}  // namespace legacy_vault
