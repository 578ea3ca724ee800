// What a run changed in a private home: every entry below a folder with the SHA-256 of its bytes (a
// link: its target; a folder: its mode), compared before and after.

import { createHash } from "node:crypto";
import { lstat, open, readFile, readdir, readlink } from "node:fs/promises";
import { join, relative } from "node:path";

// Files the app rewrites on its own while it runs: its database and journals, the search index's
// database (as the index is fed), logs, locks, WebKit's caches, the windows' frames that every exit
// saves in the config folder, the temporary sibling an atomic write renames over its file, and the
// front end's own value store (the main window writes it once its settings are read: the preferences
// it hands to the back end and the last version seen; a test that cares reads the file itself).
export const VOLATILE = [
  /^cache\//, /\/logs?\//, /\.log$/, /app\.db(-wal|-shm|-journal)?$/, /search_index\/(index|rebuild)\.db(-wal|-shm|-journal)?$/,
  /\.lock$/, /^config\/ai\.theosme\.brevanto\.[a-z]+$/, /(^|\/)\.tmp[A-Za-z0-9]{6}$/, /^data\/brevanto\/store\.json$/,
];

/** Map of relative path -> digest for everything below `root`, leaving out paths any of `skip` match. */
export async function homeListing(root, { skip = VOLATILE } = {}) {
  const listing = new Map();
  const walk = async (dir) => {
    for (const name of (await readdir(dir).catch(() => [])).sort()) {
      const path = join(dir, name);
      const rel = relative(root, path);
      if (skip.some((pattern) => pattern.test(rel))) continue;
      const info = await lstat(path).catch(() => null);
      if (!info) continue; // gone between the listing of its folder and now
      if (info.isSymbolicLink()) listing.set(rel, `link ${await readlink(path)}`);
      else if (info.isDirectory()) {
        listing.set(rel + "/", `dir ${(info.mode & 0o7777).toString(8)}`);
        await walk(path);
      } else if (!info.isFile()) listing.set(rel, "special"); // a socket or a pipe: nothing to read
      else listing.set(rel, createHash("sha256").update(await readFile(path)).digest("hex"));
    }
  };
  await walk(root);
  return listing;
}

/** The entries added, removed or changed between two listings, as "+ path", "- path", "~ path". */
export function changedEntries(before, after) {
  const changes = [];
  for (const [path, digest] of before) {
    if (!after.has(path)) changes.push(`- ${path}`);
    else if (after.get(path) !== digest) changes.push(`~ ${path}`);
  }
  for (const path of after.keys()) if (!before.has(path)) changes.push(`+ ${path}`);
  return changes.sort();
}

/** The first `count` bytes of `file` as Latin-1 text: how a test checks a file the listing leaves out (a database). */
export async function firstBytes(file, count = 16) {
  const handle = await open(file);
  try {
    const { buffer, bytesRead } = await handle.read(Buffer.alloc(count), 0, count, 0);
    return buffer.subarray(0, bytesRead).toString("latin1");
  } finally {
    await handle.close();
  }
}
