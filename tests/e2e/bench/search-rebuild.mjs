// Measures a library's search index rebuilt at start (a new projection version), side by side in one
// run, on a library of bench/search's generator (1,200 meetings by default, 5.3 million words; 2,450
// meetings hold the 10.8 million words of a library whose meetings are twice as long):
// 1. build/bench/search/library_bench in-process: the new build and one rebuild over the index that
//    answers, each against a bare FTS5 build reading the same rows from app.db, with the index file
//    and its log against the new build's;
// 2. the real executable started on that library with projection_version 3 (the index of the earlier
//    version in place), the page in Chromium: from the start to the first session list painted, a
//    session opened from the list to its page painted, the bridge's round trip (a trivial command, one
//    call at a time) and a common word searched, all while the index is rebuilt; the rebuild's time;
// 3. SIGTERM while the rebuild writes, to the process's end, against the same quit without a rebuild;
//    the next start goes on with the rebuild (its queue shorter than the library).
// Prints the machine's load average before and after each part.
//   node tests/e2e/bench/search-rebuild.mjs [runs] [library dir] [meetings]
// The library stays in the directory (default /tmp/brevanto-search-rebuild) between runs.

import { execFileSync } from "node:child_process";
import { cp, mkdir, mkdtemp, readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { invokeInPage, openBrowser, openConnectedPage, sqliteShell, startBrevanto } from "../harness.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const runs = Number(process.argv[2] ?? 3);
const dir = process.argv[3] ?? "/tmp/brevanto-search-rebuild";
const libraryBench = process.env.LIBRARY_BENCH ?? join(repo, "build/bench/search/library_bench");
const SESSIONS = Number(process.argv[4] ?? 1200);
const ROUND_TRIPS = 300;

const load = async () => (await readFile("/proc/loadavg", "utf8")).split(" ").slice(0, 3).join(" ");
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor((values.length * p) / 100))];
const ms = (value) => `${value.toFixed(1)} ms`;

/** A home holding the library's app.db and index, the projection version set to `version`. */
async function prepareHome(home, version) {
  const data = join(home, "data", "brevanto");
  await mkdir(data, { recursive: true, mode: 0o700 });
  execFileSync("cp", ["--reflink=auto", join(dir, "app.db"), join(data, "app.db")]);
  await cp(join(dir, "base", "search_index"), join(data, "search_index"), { recursive: true });
  sqliteShell(join(data, "app.db"), `UPDATE search_index_state SET projection_version = ${version}`);
}

const status = async (page) => (await invokeInPage(page, "plugin:search|search_status")).resolved;

/** Runs `act` in the page and gives the ms until `done` (a function body) holds, two frames later. */
const timeInPage = (page, act, done) =>
  page.evaluate(
    ({ act, done }) =>
      new Promise((resolve) => {
        const holds = new Function(done);
        const started = performance.now();
        const observer = new MutationObserver(() => {
          if (!holds()) return;
          observer.disconnect();
          requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - started)));
        });
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        new Function(act)();
      }),
    { act, done },
  );

/** One start on the library with projection `version` (3: rebuilt at start; 4: nothing to do). */
async function startOnce(browser, version) {
  const page = await browser.context.newPage();
  // The library is copied in first: the clock starts at the launch.
  const home = await mkdtemp(join(tmpdir(), "brevanto-bench-home-"));
  await prepareHome(home, version);
  const started = performance.now();
  const app = await startBrevanto({}, { home });
  try {
    await page.goto(app.url);
    await page.locator(".session-item").first().waitFor({ timeout: 60_000 });
    const firstList = performance.now() - started;
    const rebuilding = (await status(page)).rebuilding;
    const opened = await timeInPage(page, "document.querySelector('.session-item').click();", "return document.querySelector('.session-page h1') !== null;");
    // Timed in the page: the bridge's own round trip, one call at a time.
    const trips = await page.evaluate(async (count) => {
      const bridge = await import("/assets/bridge.js");
      const took = [];
      for (let i = 0; i < count; i++) {
        const sent = performance.now();
        await bridge.invoke("is_app_store_build", {});
        took.push(performance.now() - sent);
      }
      return took;
    }, ROUND_TRIPS);
    const searched = await invokeInPage(page, "plugin:search|search", { query: { text: "people " } });
    const stillRebuilding = (await status(page)).rebuilding;
    let now = await status(page);
    while (now.rebuilding) {
      await new Promise((done) => setTimeout(done, 50));
      now = await status(page);
    }
    const rebuilt = performance.now() - started;
    return { firstList, opened, trips, hits: searched.resolved?.hits.length ?? 0, rebuilding: rebuilding && stillRebuilding, rebuilt };
  } finally {
    await page.close();
    await app.stop();
  }
}

/** SIGTERM once the first list is shown and the rebuild writes (its queue has started to shrink). */
async function quit(browser, rebuild) {
  const app = await startBrevanto({}, { prepareHome: (home) => prepareHome(home, rebuild ? 3 : 4) });
  const page = await openConnectedPage(browser, app);
  try {
    // Both quits once the first list is shown: the start-up's own work is over.
    await page.locator(".session-item").first().waitFor({ timeout: 60_000 });
    let pendingBefore = null;
    if (rebuild) {
      for (;;) {
        const now = await status(page);
        if (now.rebuilding && now.pending > 0 && now.pending < SESSIONS) break;
      }
    }
    const sent = performance.now();
    app.child.kill("SIGTERM");
    await app.exited;
    const took = performance.now() - sent;
    await page.close();
    if (rebuild) {
      const db = join(app.home, "data", "brevanto", "app.db");
      pendingBefore = Number(sqliteShell(db, "SELECT count(*) FROM search_index_dirty WHERE generation > acknowledged_generation").trim());
      const again = await startBrevanto({}, { home: app.home });
      const next = await openConnectedPage(browser, again);
      await invokeInPage(next, "plugin:db|wait_until_ready");
      let first = await status(next);
      while (first.pending === 0 && first.rebuilding) first = await status(next);
      await next.close();
      await again.stop();
      return { took, pendingBefore, pendingAfterRestart: first.pending };
    }
    return { took };
  } finally {
    await app.stop();
  }
}

console.log(`load before: ${await load()}`);
execFileSync(libraryBench, ["--dir", dir, "--sessions", String(SESSIONS), "--iterations", "5", "--rebuilds", "1"], { stdio: "inherit" });
console.log(`\nload before the app's rebuilds: ${await load()}`);
const browser = await openBrowser();
try {
  const during = [];
  const idle = [];
  for (let i = 0; i < runs; i++) {
    during.push(await startOnce(browser, 3));
    idle.push(await startOnce(browser, 4));
  }
  const figure = (results, name) => `median ${ms(median(results.map((r) => r[name])))}, worst ${ms(Math.max(...results.map((r) => r[name])))}`;
  const trips = (results) => results.flatMap((r) => r.trips);
  console.log(`the app on ${SESSIONS} meetings, ${runs} starts each: projection 3 (rebuilt at start; rebuilding at every figure: ${during.every((r) => r.rebuilding)}) and 4 (no rebuild)`);
  console.log(`  start to the first list: during the rebuild ${figure(during, "firstList")}; without ${figure(idle, "firstList")} (goal 750 ms)`);
  console.log(`  a session opened: during the rebuild ${figure(during, "opened")}; without ${figure(idle, "opened")} (goal under 200 ms)`);
  console.log(`  bridge round trip over ${trips(during).length} calls: during the rebuild p50 ${ms(percentile(trips(during), 50))}, p95 ${ms(percentile(trips(during), 95))};` +
    ` without p50 ${ms(percentile(trips(idle), 50))}, p95 ${ms(percentile(trips(idle), 95))} (goal p95 3 ms)`);
  console.log(`  "people" searched during the rebuild: ${during.map((r) => r.hits).join(", ")} hits (the old index answers)`);
  console.log(`  start to the rebuild finished: ${figure(during, "rebuilt")}`);
  console.log(`load after: ${await load()}`);

  const quits = [];
  for (let i = 0; i < runs; i++) quits.push({ rebuild: await quit(browser, true), idle: await quit(browser, false) });
  console.log(`SIGTERM to exit: during the rebuild median ${ms(median(quits.map((q) => q.rebuild.took)))}, worst ${ms(Math.max(...quits.map((q) => q.rebuild.took)))};` +
    ` without a rebuild median ${ms(median(quits.map((q) => q.idle.took)))}`);
  console.log(`  queue left at the quit / at the next start: ${quits.map((q) => `${q.rebuild.pendingBefore}/${q.rebuild.pendingAfterRestart}`).join(", ")} of ${SESSIONS}`);
  console.log(`load after: ${await load()}`);
} finally {
  await browser.close();
}
