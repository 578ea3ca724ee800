// Measures "Generate notes" against tests/e2e/fake-llm.mjs answering at once (median of a few runs):
//   - the click to the first streamed character on the page, for a short session;
//   - the click to the model's request arriving, for a 2-hour transcript: the records, both prompts
//     rendered by the back end and the request sent;
// and the size of the built bundle, raw and gzip.
//   node tests/e2e/bench/generate-notes.mjs [runs]
// Uses the executable and the front end's build output of build/ (as the end-to-end tests do).

import { readdir, readFile } from "node:fs/promises";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";
import { startFakeLlm } from "../fake-llm.mjs";
import { invokeInPage, startWithConnectedPage } from "../harness.mjs";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
const runs = Number(process.argv[2] ?? 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function transcriptWords(minutes) {
  const words = [];
  const perMinute = 150;
  for (let i = 0; i < minutes * perMinute; i++) {
    const start = Math.floor((i * 60_000) / perMinute);
    words.push({ id: `w${i}`, text: `word${i % 97}`, start_ms: start, end_ms: start + 300, channel: Math.floor(i / 25) % 2 });
  }
  return words;
}

const llm = await startFakeLlm();
const { page, close } = await startWithConnectedPage();
try {
  const loaded = (await invokeInPage(page, "plugin:settings|load")).resolved;
  await invokeInPage(page, "plugin:settings|save", {
    settings: { ...loaded, ai: { ...(loaded.ai ?? {}), current_llm_provider: "openai", current_llm_model: "fake", llm_base_urls: { openai: llm.url } } },
  });
  const sessions = { short: transcriptWords(1), long: transcriptWords(120) };
  for (const [id, words] of Object.entries(sessions)) {
    await invokeInPage(page, "plugin:db|execute", { sql: "INSERT INTO sessions (id, title) VALUES (?, 'Bench')", params: [id] });
    await invokeInPage(page, "plugin:db|execute", {
      sql: "INSERT INTO transcripts (id, session_id, provider, model, started_at_ms, words_json) VALUES (?, ?, 'deepgram', 'nova-3', 0, ?)",
      params: [`tr-${id}`, id, JSON.stringify(words)],
    });
  }
  const origin = new URL(page.url()).origin;

  /** One click on Generate: ms to the first streamed character, and to the request's arrival. */
  const once = async (sessionId) => {
    await page.goto(`${origin}/app/session/${sessionId}`);
    await page.getByRole("button", { name: "Generate notes" }).waitFor();
    llm.script({ chunks: ["# First", "\n- then"] });
    const requestsBefore = llm.requests.length;
    await page.evaluate(() => {
      window.__bench = { click: 0, first: 0 };
      new MutationObserver((_, observer) => {
        const text = document.querySelector(".generating-text")?.textContent ?? "";
        if (text !== "" && window.__bench.first === 0) {
          window.__bench.first = performance.now();
          observer.disconnect();
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    const clickedAt = Date.now();
    await page.evaluate(() => {
      window.__bench.click = performance.now();
      [...document.querySelectorAll("button")].find((b) => b.textContent === "Generate notes").click();
    });
    while (llm.requests.length === requestsBefore) await new Promise((done) => setTimeout(done, 1));
    const requestMs = Date.now() - clickedAt;
    await page.waitForFunction(() => window.__bench.first > 0);
    const firstMs = await page.evaluate(() => window.__bench.first - window.__bench.click);
    await page.getByRole("heading", { name: "First" }).waitFor();
    return { firstMs, requestMs };
  };

  await once("short"); // warm-up: the editor and the settings load once
  const first = [];
  const prompts = [];
  for (let i = 0; i < runs; i++) first.push((await once("short")).firstMs);
  for (let i = 0; i < runs; i++) prompts.push((await once("long")).requestMs);
  console.log(`click to first streamed character (1-minute session): median ${median(first).toFixed(1)} ms of ${runs}`);
  console.log(`click to the request, both prompts of a 2-hour transcript (${sessions.long.length} words): median ${median(prompts).toFixed(1)} ms of ${runs}`);

  const assets = join(repo, "build/apps/desktop/ui/dist/assets");
  let raw = 0;
  let gzip = 0;
  for (const name of await readdir(assets)) {
    if (!name.endsWith(".js") && !name.endsWith(".css")) continue;
    const bytes = await readFile(join(assets, name));
    raw += bytes.length;
    gzip += gzipSync(bytes).length;
  }
  console.log(`bundle: ${(raw / 1024).toFixed(1)} KiB raw, ${(gzip / 1024).toFixed(1)} KiB gzip`);
} finally {
  await close();
  await llm.close();
}
