// Measures, in Chromium against the real executable, a click on "Transcribe" (then "Transcribe again")
// on a session with a recording to the first progress painted, with a fake of OpenAI's streamed file
// transcription that answers at once (median of a few runs): the bar shown, and the first figure from
// the provider's progress (or the run's end, when it came first).
//   node tests/e2e/bench/transcribe-progress.mjs [runs]

import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { appDb, invokeInPage, openBrowser, openConnectedPage, startBrevanto } from "../harness.mjs";
import { startFakeTranscription } from "../fake-transcription.mjs";
import { chooseSttProvider } from "../stt-settings.mjs";
import { spokenRecording } from "../transcription-events.mjs";

const runs = Number(process.argv[2] ?? 7);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const fake = await startFakeTranscription({ delayMs: 0 });
const speech = await spokenRecording("Hello from the benchmark of the progress bar.");
const app = await startBrevanto();
const browser = await openBrowser();
try {
  const page = await openConnectedPage(browser, app);
  await invokeInPage(page, "plugin:db|wait_until_ready");
  await chooseSttProvider(page, app, { provider: "openai", name: "OpenAI", baseUrl: fake.baseUrl, key: "bench-key" });

  const session = randomUUID();
  execFileSync("sqlite3", [appDb(app), `INSERT INTO sessions (id, title) VALUES ('${session}', 'Progress bench');`]);
  const imported = await invokeInPage(page, "plugin:fs-sync|audio_import", { sessionId: session, sourcePath: speech });
  if (!imported.resolved) throw new Error(JSON.stringify(imported));

  const bar = [];
  const figure = [];
  for (let run = 0; run < runs; run++) {
    await page.goto(new URL(`/app/session/${session}`, app.origin).href);
    await page.locator(".later-transcription > button").waitFor();
    const [shown, first] = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const started = performance.now();
          let shown = null;
          const painted = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
          const observer = new MutationObserver(async () => {
            if (shown === null && document.querySelector('[role="progressbar"]')) {
              shown = -1;
              await painted();
              shown = performance.now() - started;
            }
            const progressed = document.querySelector('[role="progressbar"][aria-valuenow]') || /The recording is transcribed/.test(document.body.textContent ?? "");
            if (!progressed) return;
            observer.disconnect();
            await painted();
            const at = performance.now() - started;
            resolve([shown === -1 || shown === null ? at : shown, at]);
          });
          observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
          document.querySelector(".later-transcription > button").click();
        }),
    );
    bar.push(shown);
    figure.push(first);
    await page.getByText("The recording is transcribed").waitFor();
  }
  console.log(`"Transcribe" to the progress bar painted: median ${median(bar).toFixed(0)} ms over ${runs} runs`);
  console.log(`"Transcribe" to the first progress figure (or the end) painted: median ${median(figure).toFixed(0)} ms over ${runs} runs (goal under 200 ms)`);
} finally {
  await browser.close();
  await app.stop();
  await fake.stop();
}
