// Libraries made damaged for the start-up fault suites: a home the executable has started on once (its
// app.db migrated, then closed cleanly), the ways its file is damaged before the next start, and (as
// root) a home whose data folder is a file system of its own, to be made read-only.

import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFile, mkdir, mkdtemp, open, readFile, rm, stat, truncate } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { sqliteShell, startBrevanto } from "./harness.mjs";

export const libraryFile = (home) => join(home, "data", "brevanto", "app.db");

/** A home whose library the executable made and closed; `home` puts it in that folder. The whole
 * library is in app.db then: an exit that left its write-ahead log (connections not closed in time on
 * a loaded machine) has it copied in, so that damage to the file is damage to the library. */
export async function startedHome(options = {}) {
  const app = await startBrevanto({}, options);
  await app.stop({ keepHome: true });
  sqliteShell(libraryFile(app.home), "PRAGMA wal_checkpoint(TRUNCATE)");
  return app.home;
}

export async function sha256(file) {
  return createHash("sha256").update(await readFile(file)).digest("hex");
}

/** The first half of the file kept, the rest cut off. */
export async function truncateToHalf(file) {
  await truncate(file, Math.floor((await stat(file)).size / 2));
}

/** The root page of `table` overwritten with bytes that are no page of SQLite's. Its place is read from a
 * copy of the file alone: opening the file itself would copy a write-ahead log beside it into it. */
export async function overwriteTablePage(file, table) {
  const copy = `${file}.layout-copy`;
  await copyFile(file, copy);
  let layout;
  try {
    layout = sqliteShell(copy, `SELECT rootpage, (SELECT page_size FROM pragma_page_size) AS page_size FROM sqlite_master WHERE name = '${table}'`, ["-json"]);
  } finally {
    await rm(copy, { force: true });
  }
  const [{ rootpage, page_size: pageSize }] = JSON.parse(layout);
  const handle = await open(file, "r+");
  try {
    await handle.write(Buffer.alloc(pageSize, 0x5a), 0, pageSize, (rootpage - 1) * pageSize);
  } finally {
    await handle.close();
  }
}

/** Unmounts `mount` and removes it: at once with `lazy` (while the app or WebKit's helpers still hold it),
 * otherwise retried until a helper process that outlived the app lets go. */
export async function unmountAndRemove(mount, { lazy = false } = {}) {
  for (let attempt = 0; attempt < (lazy ? 1 : 20); attempt += 1) {
    try {
      execFileSync("umount", lazy ? ["--lazy", mount] : [mount], { stdio: "ignore" });
      break;
    } catch {
      await new Promise((done) => setTimeout(done, 250));
    }
  }
  await rm(mount, { recursive: true, force: true });
}

/** As root: a home whose data folder is a 64 MiB tmpfs of its own, the executable started on it once.
 * `readOnly()` remounts it read-only; `remove(options)` unmounts it (unmountAndRemove's options) and
 * removes the home. */
export async function homeOnItsOwnDisk() {
  const home = await mkdtemp(join(tmpdir(), "brevanto-e2e-home-"));
  const data = join(home, "data");
  await mkdir(data);
  execFileSync("mount", ["-t", "tmpfs", "-o", "size=64m,mode=0700", "tmpfs", data]);
  const remove = async (options) => {
    await unmountAndRemove(data, options);
    await rm(home, { recursive: true, force: true });
  };
  try {
    await startedHome({ home });
  } catch (error) {
    await remove();
    throw error;
  }
  return { home, data, file: libraryFile(home), readOnly: () => execFileSync("mount", ["-o", "remount,ro", data]), remove };
}
