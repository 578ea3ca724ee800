// Measures the front end: from the executable's start to an interactive session list on an app.db
// of 10,000 sessions (median of a few runs), and the size of the built bundle, raw and gzip.
//   node tests/e2e/bench/front-end-startup.mjs [runs]
// Uses the executable and the front end's build output of build/ (as the end-to-end tests do).

import { execFileSync } from "node:child_process";
import { copyFile, mkdir, mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "../harness.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const SESSIONS = 10_000;
const runs = Number(process.argv[2] ?? 5);

async function libraryWithSessions() {
  const app = await startBrevanto();
  const browser = await openBrowser();
  try {
    const page = await openConnectedPage(browser, app);
    await invokeInPage(page, "plugin:db|wait_until_ready");
    const db = join(app.home, "data", "brevanto", "app.db");
    execFileSync("sqlite3", [
      db,
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${SESSIONS}) ` +
        "INSERT INTO sessions (id, title, created_at) SELECT printf('bench-%05d', i), printf('Meeting %d', i), " +
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d minutes', i)) FROM n;",
    ]);
    await browser.close();
    app.child.kill("SIGTERM");
    await app.exited;
    const kept = await mkdtemp(join(tmpdir(), "brevanto-bench-db-"));
    for (const suffix of ["", "-wal", "-shm"]) await copyFile(db + suffix, join(kept, "app.db" + suffix)).catch(() => {});
    return kept;
  } finally {
    await browser.close().catch(() => {});
    await app.stop();
  }
}

async function startToList(kept) {
  // The browser is up before the clock starts: the figure is the app's, from its launch.
  const browser = await openBrowser();
  const page = await browser.context.newPage();
  const started = performance.now();
  const app = await startBrevanto(
    {},
    {
      prepareHome: async (home) => {
        const dir = join(home, "data", "brevanto");
        await mkdir(dir, { recursive: true, mode: 0o700 });
        for (const name of await readdir(kept)) await copyFile(join(kept, name), join(dir, name));
      },
    },
  );
  try {
    await page.goto(app.url);
    await page.locator(".session-item").first().waitFor({ timeout: 60_000 });
    const fromStart = performance.now() - started;
    await page.reload();
    const reloaded = performance.now();
    await page.locator(".session-item").first().waitFor({ timeout: 60_000 });
    return { fromStart, reload: performance.now() - reloaded };
  } finally {
    await browser.close();
    await app.stop();
  }
}

async function bundleSizes() {
  const dist = join(repo, "build/apps/desktop/ui/dist/assets");
  let raw = 0;
  let gzip = 0;
  const files = [];
  for (const name of await readdir(dist)) {
    const bytes = await readFile(join(dist, name));
    raw += bytes.length;
    const zipped = gzipSync(bytes, { level: 9 }).length;
    gzip += zipped;
    files.push(`${name}: ${bytes.length} B raw, ${zipped} B gzip`);
  }
  return { raw, gzip, files };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const kept = await libraryWithSessions();
try {
  const results = [];
  for (let i = 0; i < runs; i++) results.push(await startToList(kept));
  console.log(`start to interactive list, ${SESSIONS} sessions: median ${median(results.map((r) => r.fromStart)).toFixed(0)} ms over ${runs} runs`);
  console.log(`reload to interactive list: median ${median(results.map((r) => r.reload)).toFixed(0)} ms`);
} finally {
  await rm(kept, { recursive: true, force: true });
}
const sizes = await bundleSizes();
console.log(`bundle: ${sizes.raw} B raw, ${sizes.gzip} B gzip`);
for (const line of sizes.files) console.log(`  ${line}`);
