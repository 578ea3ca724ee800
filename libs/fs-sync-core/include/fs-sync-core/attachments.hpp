#pragma once
// A session's attachments ("attachments" in its directory) and a folder's materials ("materials"
// in the folder): plain files listed, read, saved and removed by name. A save never overwrites: a
// taken name is numbered "stem 1.ext", "stem 2.ext", ... (at most 10,000 candidates).
//
// The session's or folder's directory and its container are opened beneath the sessions base
// (vault_dir.hpp): a session folder, a user folder or a container that is a link leading out of the
// sessions base fails with "Path error: path_outside_base" before anything is read or written, and
// a file is read or listed through a link only when it lies inside the sessions base.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fs-sync-core/error.hpp"
#include "fs-sync-core/types.hpp"
#include "fs-sync-core/vault_dir.hpp"

namespace fs_sync_core {

inline constexpr std::size_t kMaxNameCandidates = 10'000;

VaultResult<std::vector<AttachmentInfo>> list_session_attachments(const std::filesystem::path& sessions_base,
                                                                  std::string_view session_id);
VaultResult<std::string> read_session_attachment(const std::filesystem::path& sessions_base, std::string_view session_id,
                                                 std::string_view attachment_id);
VaultResult<AttachmentSaveResult> save_session_attachment(const std::filesystem::path& sessions_base,
                                                          std::string_view session_id, std::string_view data,
                                                          std::string_view filename);
VaultResult<void> remove_session_attachment(const std::filesystem::path& sessions_base, std::string_view session_id,
                                            std::string_view attachment_id);

VaultResult<std::vector<AttachmentInfo>> list_folder_materials(const std::filesystem::path& sessions_base,
                                                               std::string_view folder_path);
VaultResult<std::string> read_folder_material(const std::filesystem::path& sessions_base, std::string_view folder_path,
                                              std::string_view attachment_id);
VaultResult<AttachmentSaveResult> save_folder_material(const std::filesystem::path& sessions_base,
                                                       std::string_view folder_path, std::string_view data,
                                                       std::string_view filename);
VaultResult<void> remove_folder_material(const std::filesystem::path& sessions_base, std::string_view folder_path,
                                         std::string_view attachment_id);

// The regular files (links followed) directly in `container`, in listing order; a link is listed
// only when it leads to a file inside the container's root.
VaultResult<std::vector<AttachmentInfo>> list_attachment_dir(const VaultDir& container);

// The last component of a requested name ("/" and "\" separate): "Invalid filename" when there is
// none (empty, ".", ending in "..") or it is not UTF-8, "Invalid filename characters" for a NUL.
VaultResult<std::string> validate_file_name(std::string_view requested);

// The `n`th name tried for `name` while it is taken: the name itself for 0, then "stem n.ext"
// ("report.pdf" → "report 1.pdf"; ".env" and "README" get " n" at the end).
std::string numbered_file_name(const std::string& name, std::size_t n);

// Creates `name` in `container` exclusively, numbering it while the name is taken, and writes the
// bytes; a failed write removes the file (warn "Failed to remove partially written attachment" when
// that fails). The written path and the final name.
VaultResult<AttachmentSaveResult> save_attachment_file(const VaultDir& container, const std::string& name,
                                                       std::string_view data);

// Removes the regular file (or link to one inside the root, as a link) named exactly
// `attachment_id`; nothing there is no failure.
VaultResult<void> remove_attachment_file(const VaultDir& container, std::string_view attachment_id);

// The part after the last dot that has text before it; "" for "README", ".env", "notes.".
std::string attachment_extension(std::string_view name);

}  // namespace fs_sync_core
