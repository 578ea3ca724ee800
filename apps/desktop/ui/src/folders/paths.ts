// Folder paths as the library stores them: directory names below the sessions directory joined by
// "/", no slash at either end, "" for no folder. Names the user types are checked by the vault
// (create_folder, rename_folder refuse absolute paths, "." and ".."); only once it has accepted one
// does `storedFolderPath` give the form the database row keeps.

/** The folder path the vault made of an accepted name: backslashes read as "/", slashes at the ends dropped. */
export function storedFolderPath(accepted: string): string {
  return accepted.replaceAll("\\", "/").replace(/^\/+|\/+$/g, "");
}

/** The last segment of a folder path: the folder's own name. */
export function folderName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** The folder that holds `path`, or "" for a folder at the top. */
export function parentFolder(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

/** A name typed for a new folder inside `parent` ("" for the top) as the path sent to the vault. */
export function childFolderPath(parent: string, typed: string): string {
  const name = typed.trim();
  return parent === "" ? name : `${parent}/${name}`;
}

/** Whether `path` is `folder` or lies below it. */
export function isWithinFolder(path: string, folder: string): boolean {
  return path === folder || path.startsWith(`${folder}/`);
}

/**
 * The user folder a session's directory lies in on disk, from `session_dir`'s answer and the
 * sessions directory: "" directly in it, null when the answer is not a session directory below it.
 */
export function folderOfSessionDir(sessionDir: string, sessionsDir: string, sessionId: string): string | null {
  const base = sessionsDir.replace(/\/+$/, "");
  if (!sessionDir.startsWith(`${base}/`)) return null;
  const segments = sessionDir.slice(base.length + 1).split("/");
  if (segments.pop() !== sessionId || segments.some((segment) => segment === "" || segment === "." || segment === "..")) return null;
  return segments.join("/");
}
