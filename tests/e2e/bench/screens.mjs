// Measures two screens in Chromium against the real executable (median of a few runs each):
// - Settings opened to interactive: from a click on "Settings" in the sidebar to the General section's
//   switches enabled (their back-end answers in);
// - a note's history with 50 versions: from a click on "History" to the list shown with the newest
//   version open.
//   node tests/e2e/bench/screens.mjs [runs]

import { execFileSync } from "node:child_process";
import { appDb, invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "../harness.mjs";

const runs = Number(process.argv[2] ?? 7);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Clicks the element `selector` in the page and gives the milliseconds until `done` (a function body) holds, watched in the page. */
const timeInPage = (page, selector, done) =>
  page.evaluate(
    ({ selector, done }) =>
      new Promise((resolve) => {
        const holds = new Function(done);
        const started = performance.now();
        const observer = new MutationObserver(() => {
          if (!holds()) return;
          observer.disconnect();
          resolve(performance.now() - started);
        });
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        document.querySelector(selector).click();
      }),
    { selector, done },
  );

const app = await startBrevanto();
const browser = await openBrowser();
try {
  const page = await openConnectedPage(browser, app);
  await invokeInPage(page, "plugin:db|wait_until_ready");

  const settings = [];
  for (let run = 0; run < runs; run++) {
    await page.goto(new URL("/app", app.origin).href);
    await page.getByRole("heading", { name: "Sessions", exact: true }).waitFor();
    settings.push(
      await timeInPage(
        page,
        '.nav-list a[href="/app/settings"]',
        "const s = [...document.querySelectorAll('input[role=\"switch\"]')]; return s.length > 0 && s.every((e) => !e.disabled);",
      ),
    );
  }

  const session = "bench-history";
  const note = "bench-note";
  const doc = (i) => JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: `Version ${i} `.repeat(40) }] }] });
  const versions = Array.from({ length: 50 }, (_, i) =>
    `('v${String(i).padStart(2, "0")}', '${note}', '${session}', 'prosemirror_json', '${doc(i)}', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-${50 - i} hours'))`,
  ).join(", ");
  execFileSync("sqlite3", [
    appDb(app),
    `INSERT INTO sessions (id, title) VALUES ('${session}', 'History'); INSERT INTO session_documents (id, session_id, kind, body) VALUES ('${note}', '${session}', 'note', '${doc("now")}');` +
      `INSERT INTO session_document_versions (id, document_id, session_id, body_format, body, created_at) VALUES ${versions};`,
  ]);
  const history = [];
  for (let run = 0; run < runs; run++) {
    await page.goto(new URL(`/app/session/${session}`, app.origin).href);
    await page.getByRole("button", { name: "History" }).waitFor();
    history.push(
      await timeInPage(
        page,
        '.panel-header button[aria-expanded]',
        "return document.querySelectorAll('.version-item').length === 50 && !!document.querySelector('.version-content')?.textContent?.includes('Version 49');",
      ),
    );
  }
  console.log(`Settings opened to interactive: median ${median(settings).toFixed(0)} ms over ${runs} runs (goal under 150 ms)`);
  console.log(`50 history versions listed, newest shown: median ${median(history).toFixed(0)} ms over ${runs} runs (goal under 100 ms)`);
} finally {
  await browser.close();
  await app.stop();
}
