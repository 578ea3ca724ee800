// Measures the transcript by speaker in Chromium against the real executable (median and worst of a few
// runs): a 2-hour transcript of 20,000 words from 3 remote speakers (turns of about 20 words),
// - opened: from a click on the session in "Recent" to every turn painted;
// - renamed: from the choice of a person in a speaker's menu to every turn of that speaker painted with
//   the name (the hint written, read back by the live query, rendered again).
//   node tests/e2e/bench/speaker-transcript.mjs [runs]

import { randomUUID } from "node:crypto";
import { invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "../harness.mjs";

const runs = Number(process.argv[2] ?? 5);
const WORDS = 20_000;
const TURN = 20;
const SPAN_MS = 2 * 60 * 60 * 1000;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const vocabulary = ["the", "release", "plan", "is", "ready,", "we", "ship", "on", "Monday", "and", "test", "it", "again."];
const words = Array.from({ length: WORDS }, (_, i) => {
  const start = Math.floor((i * SPAN_MS) / WORDS);
  return { id: `w${i}`, text: vocabulary[i % vocabulary.length], start_ms: start, end_ms: start + 300, channel: 1, state: "final", speaker_index: Math.floor(i / TURN) % 3 };
});
const turns = WORDS / TURN;

/** Runs `act` in the page and gives the milliseconds until `done` (a function body) holds, two frames later (painted). */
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

const app = await startBrevanto();
const browser = await openBrowser();
try {
  const page = await openConnectedPage(browser, app);
  await invokeInPage(page, "plugin:db|wait_until_ready");
  const session = randomUUID();
  const execute = (sql, params) => invokeInPage(page, "plugin:db|execute", { sql, params });
  await execute("INSERT INTO sessions (id, title) VALUES (?, 'Two hours')", [session]);
  await execute("INSERT INTO transcripts (id, session_id, source, started_at_ms, words_json) VALUES (?, ?, 'batch', 0, ?)", [randomUUID(), session, JSON.stringify(words)]);
  const people = [];
  for (let i = 0; i < runs; i++) {
    people.push(randomUUID());
    await execute("INSERT INTO humans (id, name) VALUES (?, ?)", [people[i], `Person ${i}`]);
    await execute("INSERT INTO session_participants (id, session_id, human_id, source) VALUES (?, ?, ?, 'manual')", [randomUUID(), session, people[i]]);
  }
  // Once open, the session is in "Recent".
  await page.goto(new URL(`/app/session/${session}`, app.origin).href);
  await page.locator(".transcript .transcript-block").nth(turns - 1).waitFor({ timeout: 60_000 });

  const opened = [];
  for (let run = 0; run < runs; run++) {
    await page.goto(new URL("/app", app.origin).href);
    await page.locator(`a.sidebar-link[href="/app/session/${session}"]`).waitFor();
    opened.push(
      await timeInPage(
        page,
        `document.querySelector('a.sidebar-link[href="/app/session/${session}"]').click();`,
        `return document.querySelectorAll('.transcript .transcript-block').length === ${turns};`,
      ),
    );
  }

  const renamed = [];
  for (let run = 0; run < runs; run++) {
    const speaker = run % 3;
    const name = `Person ${run}`;
    await page.locator(".transcript .speaker-label").nth(speaker).click();
    await page.getByRole("dialog").getByRole("button", { name, exact: true }).waitFor();
    renamed.push(
      await timeInPage(
        page,
        `[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === ${JSON.stringify(name)}).click();`,
        `let n = 0; for (const l of document.querySelectorAll('.transcript .speaker-label')) if (l.textContent === ${JSON.stringify(name)}) n++; return n === ${Math.ceil((turns - speaker) / 3)};`,
      ),
    );
  }
  const worst = (values) => Math.max(...values).toFixed(0);
  console.log(`${WORDS} words, ${turns} turns of 3 speakers over 2 hours`);
  console.log(`opened and painted: median ${median(opened).toFixed(0)} ms, worst ${worst(opened)} ms over ${runs} runs (goal under 400 ms)`);
  console.log(`a speaker renamed and painted: median ${median(renamed).toFixed(0)} ms, worst ${worst(renamed)} ms over ${runs} runs (goal under 400 ms)`);
} finally {
  await browser.close();
  await app.stop();
}
