#pragma once
// Which changed paths the front end hears of, and under which text.
#include "notify-plugin/watcher.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace notify_plugin {

// `path` relative to `vault` (whole components), "/"-joined; the whole path when it lies elsewhere;
// "" for the vault itself and for a text that is not UTF-8.
std::string relative_text(const std::filesystem::path& vault, const std::filesystem::path& path);

// Paths never reported: a final name ".DS_Store" or beginning ".tmp"; "store.json" at the vault root;
// texts beginning "argmax", "search_index" or "models/"; the extensions wav, ogg and tmp (exact case).
bool is_ignored_path(std::string_view text, const std::filesystem::path& path);

// The distinct texts of a batch's creations, removals and changes of contents or name that are not
// ignored. An error batch has none.
std::set<std::string> changed_texts(const ChangeBatch& batch, const std::filesystem::path& vault);

}  // namespace notify_plugin
