#pragma once
// Batches of files the front end writes below the vault base (markdown documents, JSON files) and
// the directory read of a batch of documents.
//
//   resolve_batch_targets   every requested path resolved inside a vault folder before anything is written
//   write_vault_batch       the resolved files written chunk by chunk, each item a temporary sibling
//                           renamed into place, announced to the own-write tracker
//   read_uuid_markdown_documents   "<uuid>.md" files of one directory, parsed
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <frontmatter/document.hpp>
#include <nlohmann/json.hpp>

namespace fs_sync_core {

// Items handed to the worker pool at a time. Each item records two paths with the own-write
// tracker (its temporary and its target), so a whole chunk fits the tracker's 4096 paths.
inline constexpr std::size_t kWriteChunkSize = 2048;

// Records vault-relative paths the application itself is about to write (or has just written), so
// the file watcher does not take them for the user's changes; false when it cannot take them.
using RecordOwnWrites = std::function<bool(const std::vector<std::string>& relative_paths)>;

// Each path (relative to the canonical base, or absolute) resolved as a file inside one of the vault
// folders (resolve_vault_path) in order; the first that fails answers "failed to resolve <what> path
// <path as sent>: <the resolution's text>".
std::expected<std::vector<std::filesystem::path>, std::string> resolve_batch_targets(
    const std::filesystem::path& canonical_base, const std::vector<std::string>& paths, std::string_view what);

struct VaultBatch {
  std::filesystem::path canonical_base;
  std::vector<std::filesystem::path> targets;  // resolved inside the base
  // The text of item i, or why it cannot be had.
  std::function<std::expected<std::string, std::string>(std::size_t)> render;
  std::string render_failure;  // what precedes the target in a render failure: "failed to render document for "
  RecordOwnWrites record;
};

// Writes the items kWriteChunkSize at a time, each chunk's items at once on the vault's shared pool.
// One item: its relative path recorded ("failed to reserve own-write tracking capacity"), its missing
// parent directories created, its text rendered, written to a temporary sibling (recorded before it
// is created) that is flushed and renamed over the target, and the target recorded again. The first
// failure stops the items not yet started and every later chunk, and is the answer; what was written
// stays. A reader sees the old or the new whole file.
std::expected<void, std::string> write_vault_batch(const VaultBatch& batch);

// `value` with every object's members in ascending byte order of their keys, pretty-printed (two
// spaces per level), text unescaped, no line feed at the end; "JSON serialize: <message>" for a text
// that is not UTF-8.
std::expected<std::string, std::string> to_pretty_sorted_json(const nlohmann::json& value);

// The regular files directly in `dir` named "<session id form>.md" (extension compared exactly),
// parsed as markdown documents with front matter, by stem. A link is read only when it leads to a
// file inside one of the vault folders of `canonical_base`; unreadable files, files over 16 MiB, files that are not UTF-8 or do
// not parse are left out; a directory that cannot be listed gives nothing.
std::map<std::string, frontmatter::ParsedDocument> read_uuid_markdown_documents(
    const std::filesystem::path& canonical_base, const std::filesystem::path& dir);

}  // namespace fs_sync_core
