// Measures the sidebar's folder tree in Chromium against the real executable (median of a few runs):
// 500 folders (50 at the top, 9 inside each) over 10,000 sessions, from the click that turns
// "Show folders in the sidebar" on to all 500 folders painted (two animation frames after they are
// in the document). The goal is under 150 ms.
//   node tests/e2e/bench/folder-tree.mjs [runs]

import { invokeInPage, openBrowser, openConnectedPage, startBrevanto, writeAppDb } from "../harness.mjs";

const runs = Number(process.argv[2] ?? 7);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const FOLDERS = 500;

const app = await startBrevanto();
const browser = await openBrowser();
try {
  const page = await openConnectedPage(browser, app);
  await invokeInPage(page, "plugin:db|wait_until_ready");
  const folderPath = "CASE WHEN k % 10 = 0 THEN printf('Team %02d', k / 10) ELSE printf('Team %02d/Project %d', k / 10, k % 10) END";
  writeAppDb(
    app,
    `WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < ${FOLDERS - 1})
       INSERT INTO folders (id, path) SELECT printf('f%03d', k), ${folderPath} FROM n;
     WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
       INSERT INTO sessions (id, title, folder_path)
       SELECT printf('00000000-0000-4000-8000-%012d', i), 'Session ' || i, (SELECT ${folderPath} FROM (SELECT i % ${FOLDERS} AS k)) FROM n;`,
  );

  const times = [];
  for (let run = 0; run < runs; run++) {
    await page.goto(new URL("/app/settings", app.origin).href);
    const toggle = page.getByLabel("Show folders in the sidebar");
    await toggle.waitFor();
    await page.waitForFunction(() => !document.querySelector('input[role="switch"]')?.disabled);
    if (await toggle.isChecked()) {
      await toggle.click();
      await page.waitForFunction(() => !document.querySelector('nav[aria-label="Folders"]'));
    }
    times.push(
      await page.evaluate(
        (count) =>
          new Promise((resolve) => {
            const toggle = [...document.querySelectorAll("label")].find((label) => label.textContent?.includes("Show folders in the sidebar"));
            const input = toggle?.control ?? toggle?.querySelector("input");
            const started = performance.now();
            const observer = new MutationObserver(() => {
              if (document.querySelectorAll('nav[aria-label="Folders"] a').length < count) return;
              observer.disconnect();
              requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - started)));
            });
            observer.observe(document.body, { subtree: true, childList: true });
            input.click();
          }),
        FOLDERS,
      ),
    );
  }
  console.log(`Folder tree of ${FOLDERS} folders over 10,000 sessions painted: median ${median(times).toFixed(0)} ms over ${runs} runs (goal under 150 ms); all runs: ${times.map((t) => t.toFixed(0)).join(", ")}`);
} finally {
  await browser.close();
  await app.stop();
}
