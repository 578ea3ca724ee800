#pragma once
// Notes and recordings of the earlier layout, where "global.json" named a separate vault folder,
// move into the base directory once.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brevanto {

// "~" at the start and $NAME / ${NAME} expanded from the environment (unset names expand to nothing).
std::string expand_shell_path(std::string_view text);

// When <global_dir>/global.json has a text member "vault_path" naming an existing directory other than
// `target`, copies its note folders and documents into `target`, drops the target's "search_index",
// then removes "vault_path" from global.json and cleans the old vault up. Returns the expanded vault
// path, or none when global.json names none. Any failure before global.json is rewritten is returned
// and leaves "vault_path" in place.
std::expected<std::optional<std::filesystem::path>, std::string> migrate_vault_into_base_dir(
    const std::filesystem::path& global_dir, const std::filesystem::path& target);

// Runs the migration for the build's base directory and says on standard error what it did; never fails.
void move_legacy_notes_and_recordings(std::string_view identifier);

}  // namespace brevanto
