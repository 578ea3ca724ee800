// Libraries made damaged for the start-up fault suites: a home the executable has started on once (its
// app.db migrated, then closed cleanly), and the ways its file is damaged before the next start.

import { createHash } from "node:crypto";
import { open, readFile, stat, truncate } from "node:fs/promises";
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

/** The root page of `table` overwritten with bytes that are no page of SQLite's. */
export async function overwriteTablePage(file, table) {
  const [{ rootpage, page_size: pageSize }] = JSON.parse(
    sqliteShell(file, `SELECT rootpage, (SELECT page_size FROM pragma_page_size) AS page_size FROM sqlite_master WHERE name = '${table}'`, ["-json"]),
  );
  const handle = await open(file, "r+");
  try {
    await handle.write(Buffer.alloc(pageSize, 0x5a), 0, pageSize, (rootpage - 1) * pageSize);
  } finally {
    await handle.close();
  }
}
