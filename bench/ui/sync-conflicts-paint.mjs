// How long the "Sync conflicts" page takes to show 1,000 open conflicts: from the route change in a
// connected page of the real executable (headless, in Chromium) to the second animation frame after
// the last conflict is in the page, so the screen has been painted with them. The conflicts (250
// rows of four fields, values of about 200 characters) are written with the sqlite3 shell first.
//
//   cmake --build build --parallel 6 --target brevanto npm_packages
//   BREVANTO_EXECUTABLE=$PWD/build/apps/desktop/brevanto node bench/ui/sync-conflicts-paint.mjs [runs]

import { startWithConnectedPage, writeAppDb } from "../../tests/e2e/harness.mjs";

const CONFLICTS = 1000;
const FIELDS = ["title", "ended_at", "started_at", "event_id"];
const runs = Number(process.argv[2] ?? 7);

const { app, page, close } = await startWithConnectedPage();
try {
  const value = JSON.stringify("A value that lost to an edit on the other computer. ".repeat(4));
  writeAppDb(
    app,
    "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + CONFLICTS + ") " +
      "INSERT INTO e2ee_field_conflicts (id, table_name, row_id, field_name, lost_side, revision, value_json) " +
      `SELECT 'c-' || i, 'sessions', 'row-' || (i / ${FIELDS.length}), ` +
      `CASE i % ${FIELDS.length} ${FIELDS.map((f, k) => `WHEN ${k} THEN '${f}'`).join(" ")} END, ` +
      `CASE i % 2 WHEN 0 THEN 'local' ELSE 'remote' END, i, '${value.replaceAll("'", "''")}' FROM n`,
  );
  const times = [];
  for (let run = 0; run < runs; run++) {
    await page.goto(new URL("/app", app.origin).href);
    await page.locator('.status[data-state="connected"]').waitFor();
    times.push(
      await page.evaluate(async (expected) => {
        const frame = () => new Promise((done) => requestAnimationFrame(done));
        const start = performance.now();
        history.pushState(null, "", "/app/sync-conflicts");
        dispatchEvent(new Event("brevanto:route-changed"));
        while (document.querySelectorAll(".conflict").length < expected) await frame();
        await frame();
        await frame();
        return performance.now() - start;
      }, CONFLICTS),
    );
  }
  // The share of the database: the page's query alone, through the bridge.
  const queries = [];
  for (let run = 0; run < runs; run++)
    queries.push(
      await page.evaluate(async () => {
        const bridge = await import("/assets/bridge.js");
        const start = performance.now();
        await bridge.invoke("plugin:db|execute", {
          sql:
            "SELECT id, workspace_id, table_name, row_id, field_name, lost_side, edited_at_ms, value_json, created_at " +
            "FROM e2ee_field_conflicts WHERE resolved_at IS NULL ORDER BY table_name, row_id, workspace_id, created_at, id",
          params: [],
        });
        return performance.now() - start;
      }),
    );
  const summary = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return `median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`;
  };
  console.log(`${CONFLICTS} open conflicts painted: ${summary(times)} over ${runs} runs (goal: under 200 ms)`);
  console.log(`  of which their query through the bridge: ${summary(queries)}`);
} finally {
  await close();
}
