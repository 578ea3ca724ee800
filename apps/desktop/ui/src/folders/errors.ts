// The vault's and the database's refusals of a folder step, for the user. The vault's path codes
// ("Path error: folder_path_traversal_not_allowed") become sentences about the name typed; any
// other text passes through `userErrorText` as it came. No closing full stop: callers end the sentence.

import { userErrorText } from "../command-errors";

const PATH_CODES: Record<string, string> = {
  folder_path_absolute_not_allowed: "a folder name cannot begin with “/” or a drive letter",
  folder_path_empty_segment: "a folder name cannot hold two slashes in a row",
  folder_path_traversal_not_allowed: "a folder name cannot be “.” or “..”",
  folder_rename_noop: "the folder has that name already",
  folder_target_exists: "a folder of that name exists already",
  folder_source_missing: "the folder is not there any more",
  folder_rename_root_not_allowed: "the top of the library cannot be renamed",
  folder_delete_root_not_allowed: "the top of the library cannot be deleted",
  folder_materials_root_not_allowed: "materials belong to a folder, not the top of the library",
  session_target_exists: "that folder holds a folder of this session already",
  session_source_missing: "the session's folder is not where the library has it",
  session_id_invalid: "this session's id cannot name a folder on disk",
};

export function folderErrorText(reason: unknown): string {
  const text = userErrorText(reason);
  const code = /^Path error: (\w+)$/.exec(text)?.[1];
  const sentence = code !== undefined ? PATH_CODES[code] : undefined;
  return (sentence ?? text).replace(/\.+$/, "");
}
