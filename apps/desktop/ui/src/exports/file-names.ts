// Names of exported files. A title becomes a name of letters, digits, spaces and ".-_" only (a letter's
// combining accents kept with it), never beginning or ending with a dot, and short enough for any file
// system.

/** The longest name part in UTF-8 bytes; with the extension it stays well under the usual 255. */
export const NAME_BYTES = 200;

/** Used when nothing of the title is left. */
export const FALLBACK_NAME = "Untitled session";

const KEPT = /[\p{L}\p{Nd} ._-]/u;
const MARK = /\p{M}/u;

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** `title` made safe as the name of a file (without its extension). */
export function safeFileName(title: string): string {
  let name = "";
  let afterLetter = false;
  for (const char of title.normalize("NFC")) {
    if (KEPT.test(char)) {
      name += char;
      afterLetter = /\p{L}/u.test(char);
    } else if (MARK.test(char) && afterLetter) {
      name += char;
    } else {
      name += " ";
      afterLetter = false;
    }
  }
  name = name.replace(/ {2,}/g, " ").replace(/^[ .]+/, "").replace(/[ .]+$/, "");
  let bytes = 0;
  let cut = "";
  for (const char of name) {
    bytes += utf8Length(char);
    if (bytes > NAME_BYTES) break;
    cut += char;
  }
  cut = cut.replace(/[ .]+$/, "");
  return cut === "" ? FALLBACK_NAME : cut;
}

/** "<safe title>.<extension>". */
export function exportFileName(title: string, extension: "pdf" | "md"): string {
  return `${safeFileName(title)}.${extension}`;
}

/** The folder part of a full path ("/" for a file at the root). */
export function parentFolder(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash <= 0 ? "/" : path.slice(0, slash);
}

/** The last part of a path. */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;
}

/**
 * The file to write for a path chosen in a save dialog: the chosen file as the user named it, with
 * `extension` added unless the name already ends in it (in any letter case). The back end takes exactly
 * that file, or that name with the extension added.
 */
export function chosenExportPath(chosen: string, extension: "pdf" | "md"): string {
  return chosen.toLowerCase().endsWith(`.${extension}`) ? chosen : `${chosen}.${extension}`;
}
