// Measures the search page in Chromium against the real executable on 10,000 indexed sessions (each
// with a title and a note of 200 words): from the keypress that completes a word in the sidebar's field
// to its hits painted (two animation frames after they are in the page). Two figures: a typed key (it
// includes the field's 150 ms debounce) and the key followed by Enter (which searches at once).
// Median and p95 of each.
//   node tests/e2e/bench/search.mjs [runs]

import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { appDb, eventually, invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "../harness.mjs";

const SESSIONS = 10_000;
const NOTE_WORDS = 200;
const runs = Number(process.argv[2] ?? 40);
const VOCABULARY = [
  "budget", "roadmap", "hiring", "launch", "design", "pricing", "security", "migration", "customer", "support",
  "quarter", "release", "feedback", "onboarding", "analytics", "partner", "contract", "review", "backlog", "incident",
  "vendor", "training", "strategy", "forecast", "retention", "outage", "compliance", "campaign", "research", "prototype",
];
const WORDS = ["zanzibar", "quokka", "marmalade", "obelisk", "tundra", "velvet", "juniper", "saffron", "lantern", "pebble"];

const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor((values.length * p) / 100))];

function seed(app) {
  // A deterministic pseudo-random text per session, with one of the rare words in every tenth session.
  let state = 7;
  const next = () => (state = (state * 1103515245 + 12345) % 2147483648);
  const lines = ["BEGIN;"];
  for (let i = 0; i < SESSIONS; i++) {
    const words = Array.from({ length: NOTE_WORDS }, () => VOCABULARY[next() % VOCABULARY.length]);
    if (i % 10 === 0) words[next() % NOTE_WORDS] = WORDS[(i / 10) % WORDS.length];
    const doc = JSON.stringify({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: words.join(" ") }] }] });
    const created = new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString();
    lines.push(
      `INSERT INTO sessions (id, title, created_at) VALUES ('bench-${i}', 'Meeting ${i} ${VOCABULARY[i % VOCABULARY.length]}', '${created}');`,
      `INSERT INTO session_documents (id, session_id, body_format, body) VALUES ('bench-doc-${i}', 'bench-${i}', 'prosemirror_json', '${doc}');`,
    );
  }
  lines.push("COMMIT;");
  const file = join(app.home, "seed.sql");
  writeFileSync(file, lines.join("\n"));
  execFileSync("sqlite3", [appDb(app), `.read ${file}`]);
}

/**
 * Puts `word` with a wrong last letter in the field and waits for "No hits"; then presses Backspace,
 * the last letter and `more` keys, and gives the ms from the last letter's keydown until hits of `word`
 * are painted.
 */
async function timeWord(page, word, more = []) {
  const field = page.getByRole("searchbox", { name: "Search sessions, people and organisations" });
  await field.fill(`${word.slice(0, -1)}q`);
  await page.getByRole("heading", { name: "No hits" }).waitFor();
  const wait = page.evaluate(
    (word) =>
      new Promise((resolve) => {
        const field = document.querySelector(".search-field input");
        let started = null;
        const onKey = (event) => {
          if (event.key !== word.at(-1)) return;
          started = performance.now();
          field.removeEventListener("keydown", onKey);
        };
        field.addEventListener("keydown", onKey);
        const painted = () => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - started)));
        const holds = () => {
          const mark = document.querySelector(".search-hit mark");
          return started !== null && mark !== null && mark.textContent.toLowerCase() === word;
        };
        const observer = new MutationObserver(() => {
          if (!holds()) return;
          observer.disconnect();
          painted();
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      }),
    word,
  );
  for (const key of ["Backspace", word.at(-1), ...more]) await field.press(key);
  return wait;
}

const app = await startBrevanto();
const browser = await openBrowser();
try {
  const page = await openConnectedPage(browser, app);
  await invokeInPage(page, "plugin:db|wait_until_ready");
  const seeding = performance.now();
  seed(app);
  await eventually(
    async () => {
      const status = (await invokeInPage(page, "plugin:search|search_status")).resolved;
      return status.available && !status.rebuilding && status.pending === 0 && (await invokeInPage(page, "plugin:search|search", { query: { text: "bench" } }));
    },
    "the sessions indexed",
    600_000,
  );
  const indexed = (await invokeInPage(page, "plugin:search|search", { query: { text: WORDS[0] } })).resolved.hits.length;
  console.log(`seeded and indexed ${SESSIONS} sessions in ${((performance.now() - seeding) / 1000).toFixed(1)} s (${indexed} hits for "${WORDS[0]}" on the first page)`);

  await page.goto(new URL("/app/search", app.origin).href);
  const typed = [];
  const entered = [];
  for (let run = 0; run < runs; run++) {
    const word = WORDS[run % WORDS.length];
    typed.push(await timeWord(page, word));
    // The last letter and Enter at once: Enter searches without waiting for the debounce.
    entered.push(await timeWord(page, word, ["Enter"]));
  }
  const line = (name, values) =>
    `${name}: median ${percentile(values, 50).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms (${values.length} runs)`;
  console.log(line("typed key to painted hits (with the 150 ms debounce)", typed));
  console.log(line("typed key to painted hits, less the debounce", typed.map((value) => value - 150)));
  console.log(line("last letter and Enter to painted hits", entered));
} finally {
  await browser.close();
  await app.stop();
}
