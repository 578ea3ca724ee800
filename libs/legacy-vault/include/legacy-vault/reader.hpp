#pragma once
// Reading one file of the earlier library into rows, and the identity of such a file.
//
//   read_legacy_source_file      the file's bytes, at most kLegacyFileLimit of them
//   legacy_source_sha256         lower-case hex SHA-256 of bytes (legacy_text_sha256 of a text)
//   legacy_relative_source_path  the path below the library root, components joined with "/"
//   read_legacy_vault            bytes of one source -> its rows, or the text of why the file is unusable
//
// Pure functions apart from the file reads named here (the session readers look at sibling files of
// the same session folder); any number may run at once.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "legacy-vault/rows.hpp"

namespace legacy_vault {

// Legacy files are read whole; a larger one is refused instead of read.
inline constexpr std::size_t kLegacyFileLimit = std::size_t{256} * 1024 * 1024;

// The rows' texts are bounded as the app bounds its own: a one-line text (a title, a name, a tag) to its
// first kLegacyLineCharacters code points, a note's text (a body, a memo, a description, a chat message)
// to the vault's 16 MiB, cut at a code point. Each cut is an issue of its file. Texts that hold JSON
// (transcript words, task and daily-note bodies, settings) are kept whole.
inline constexpr std::size_t kLegacyLineCharacters = 500;
inline constexpr std::size_t kLegacyNoteBytes = std::size_t{16} * 1024 * 1024;

// The whole file, or the system's description of why it cannot be read ("source file is larger than
// 256 MiB" past the limit).
std::expected<std::string, std::string> read_legacy_source_file(const std::filesystem::path& path);

std::string legacy_source_sha256(std::string_view bytes);
inline std::string legacy_text_sha256(std::string_view text) { return legacy_source_sha256(text); }

// The root stripped from the front of `path` by whole components (repeated separators and inner "."
// ignored); a path outside the root is kept whole. Names that are not UTF-8 get U+FFFD.
std::string legacy_relative_source_path(const std::filesystem::path& root, const std::filesystem::path& path);

// Hands the file to the reader of its kind. Attachments are taken as bytes; every other kind must be
// UTF-8 ("source is not valid UTF-8: ...") and parse as its kind's format. The rows' texts come bounded.
std::expected<LegacySourceRows, std::string> read_legacy_vault(const std::filesystem::path& root,
                                                               const LegacySource& source, std::string_view bytes,
                                                               std::string_view source_sha256);

}  // namespace legacy_vault
