// Every error a screen shows is a sentence: one case per kind of provider, recovery, export and import
// failure, each made to happen against the real executable in Chromium (a transcription or language
// model provider's server answering a status or not there at all, recovery chunks sent to a wrong server
// address, exports into the app's own data folder, onto a folder or below a file, imports of missing and
// unreadable files). No shown text may carry a variant's braces, a path of a type, a field name, a
// system error code or a bare path refusal. Each alert is photographed.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { queueDialogAnswers } from "./dialog-answers.mjs";
import { invokeInPage, photograph, saveSettingsAsUser, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { chooseSttProvider } from "./stt-settings.mjs";

const LIMIT_MS = 30_000;
const DEVELOPER_FORMS = [/[{}]/, /::/, /\bstatus: /, /\bos error\b/, /path forbidden/];
const SESSION = "5e0b6a1c-3d2f-4c8e-9a7b-1f2e3d4c5b6a";
const RECOVERING = "7a1c2b3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
const SUMMARISED = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";

/** A server answering every request with `status` and `body`; `close` ends it. */
async function answering(status, body = "") {
  const server = createServer((request, response) => {
    request.resume();
    request.on("end", () => response.writeHead(status, { "Content-Type": "application/json" }).end(body));
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((done) => server.close(done)) };
}

describe("errors on screens are sentences", () => {
  let app;
  let page;
  let close;
  const servers = [];
  const pageErrors = [];
  let sessions;
  let outside;

  const saveAi = async (change) => {
    const loaded = (await invokeInPage(page, "plugin:settings|load")).resolved;
    const ai = { ...loaded.ai, ...change(loaded.ai ?? {}) };
    await saveSettingsAsUser(page, app, { ...loaded, ai });
  };
  const useServer = (url) => saveAi((ai) => ({ stt_base_urls: { ...(ai.stt_base_urls ?? {}), deepgram: url } }));
  const useModelServer = (url) =>
    saveAi((ai) => ({ current_llm_provider: "openai", current_llm_model: "fake-large", llm_base_urls: { ...(ai.llm_base_urls ?? {}), openai: url } }));
  const generateNotes = async () => {
    await page.goto(new URL(`/app/session/${SUMMARISED}`, app.origin).href);
    await page.getByRole("button", { name: "Generate notes" }).click();
  };
  const server = async (status, body) => {
    const started = await answering(status, body);
    servers.push(started);
    return started.url;
  };
  const openSession = async (id) => {
    await page.goto(new URL(`/app/session/${id}`, app.origin).href);
    await page.getByRole("heading", { name: "Recorded audio" }).waitFor({ timeout: LIMIT_MS });
  };
  const transcribe = async () => {
    await openSession(SESSION);
    await page.locator(".later-transcription").getByRole("button", { name: /^Transcribe/ }).click();
  };
  const answerDialogWith = async (answer) => {
    await openSession(SESSION);
    await queueDialogAnswers(app, [answer]);
  };

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, pageErrors);
    sessions = join(app.home, "data", "brevanto", "sessions");
    outside = join(app.home, "files");
    await mkdir(outside, { recursive: true });
    await writeFile(join(outside, "notes.srt"), "this is no subtitle file\n");
    await writeFile(join(outside, "not-audio.wav"), "this is no audio\n");
    await mkdir(join(documents(), "taken.md"), { recursive: true });
    await writeFile(join(documents(), "agenda.txt"), "an agenda\n");
    await chooseSttProvider(page, app, { provider: "deepgram", name: "Deepgram", baseUrl: await server(404), key: "e2e-sentences-key" });
    await invokeInPage(page, "plugin:store2|set_secret", { scope: "llm", key: "openai", value: "sk-e2e-sentences" });
    for (const [id, title] of [[SESSION, "Sentences"], [RECOVERING, "Recovering"], [SUMMARISED, "Summarised"]]) {
      const made = await invokeInPage(page, "plugin:db|execute", {
        sql: "INSERT INTO sessions (id, kind, title, started_at) VALUES (?, 'meeting', ?, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
        params: [id, title],
      });
      assert.ok(!("refused" in made), JSON.stringify(made));
    }
    const words = [{ id: "es1", text: "Ship", start_ms: 0, end_ms: 300, channel: 0 }, { id: "es2", text: "Monday.", start_ms: 400, end_ms: 800, channel: 0 }];
    const transcript = await invokeInPage(page, "plugin:db|execute", {
      sql: "INSERT INTO transcripts (id, session_id, provider, started_at_ms, words_json) VALUES ('es-t1', ?, 'deepgram', 0, ?)",
      params: [SUMMARISED, JSON.stringify(words)],
    });
    assert.ok(!("refused" in transcript), JSON.stringify(transcript));
    // The recording whose live words stopped partway: words before the part the recovery chunk holds.
    const partial = await invokeInPage(page, "plugin:db|execute", {
      sql: "INSERT INTO transcripts (id, session_id, provider, started_at_ms, words_json) VALUES ('es-t2', ?, 'deepgram', 0, ?)",
      params: [RECOVERING, JSON.stringify(words)],
    });
    assert.ok(!("refused" in partial), JSON.stringify(partial));
    await mkdir(join(sessions, SESSION), { recursive: true });
    execFileSync("espeak-ng", ["-w", join(sessions, SESSION, "audio.wav"), "A short recording for the error sentences."]);
    // A capture's recovery chunk, as a recording whose live transcription failed leaves it.
    const recovery = join(sessions, RECOVERING, "audio-recovery");
    await mkdir(recovery, { recursive: true });
    const speech = join(app.home, "speech.wav");
    execFileSync("espeak-ng", ["-w", speech, "Nobody heard this part live."]);
    execFileSync("lame", ["--quiet", speech, join(recovery, `${Date.now() - 60_000}-0-3000-0.mp3`)]);
  });

  after(async () => {
    await close?.();
    for (const started of servers) await started.close();
  });

  const dataFolder = () => join(app.home, "data", "brevanto");
  const documents = () => join(app.home, "Documents");
  const cases = [
    { name: "transcription/404", act: async () => (await useServer(await server(404)), transcribe()) },
    { name: "transcription/400", act: async () => (await useServer(await server(400, '{"err_code":"Bad Request","err_msg":"bad model"}')), transcribe()) },
    { name: "transcription/500", act: async () => (await useServer(await server(500, '{"error":"boom"}')), transcribe()) },
    { name: "transcription/401", act: async () => (await useServer(await server(401, '{"err_msg":"Invalid credentials."}')), transcribe()) },
    { name: "transcription/unreachable", act: async () => (await useServer("http://127.0.0.1:9"), transcribe()) },
    { name: "notes/500-without-message", act: async () => (await useModelServer(await server(500, '{"type":"overloaded","retry":true}')), generateNotes()) },
    { name: "notes/422-detail", act: async () => (await useModelServer(await server(422, '{"detail":"temperature is out of range"}')), generateNotes()) },
    { name: "notes/unreachable", act: async () => (await useModelServer("http://127.0.0.1:9"), generateNotes()) },
    {
      name: "recovery/404",
      act: async () => {
        await useServer(await server(404));
        await page.goto(new URL(`/app/session/${RECOVERING}`, app.origin).href);
        await page.getByRole("region", { name: "Missing transcript" }).getByRole("button", { name: "Recover the missing transcript" }).click();
      },
    },
    {
      name: "export/pdf-in-data-folder",
      act: async () => {
        await answerDialogWith(join(dataFolder(), "report.pdf"));
        await page.getByLabel(/Save later exports in the folder I choose/).uncheck();
        await page.getByRole("button", { name: "Export as PDF…" }).click();
      },
    },
    {
      name: "export/markdown-under-a-file",
      act: async () => {
        await answerDialogWith(join(documents(), "agenda.txt", "report.md"));
        await page.getByLabel(/Save later exports in the folder I choose/).uncheck();
        await page.getByRole("button", { name: /^Export as Markdown/ }).click();
      },
    },
    {
      name: "export/markdown-onto-a-folder",
      act: async () => {
        await answerDialogWith(join(documents(), "taken.md"));
        await page.getByLabel(/Save later exports in the folder I choose/).uncheck();
        await page.getByRole("button", { name: /^Export as Markdown/ }).click();
      },
    },
    { name: "import/subtitles-missing", act: async () => (await answerDialogWith(join(outside, "gone.srt")), page.getByRole("button", { name: "Import subtitles…" }).click()) },
    { name: "import/subtitles-unreadable", act: async () => (await answerDialogWith(join(outside, "notes.srt")), page.getByRole("button", { name: "Import subtitles…" }).click()) },
    {
      name: "import/recording-missing",
      act: async () => {
        await page.goto(new URL("/app", app.origin).href);
        await queueDialogAnswers(app, [join(outside, "gone.wav")]);
        await page.getByRole("button", { name: "Import recording…" }).click();
      },
    },
    {
      name: "import/recording-not-audio",
      act: async () => {
        await page.goto(new URL("/app", app.origin).href);
        await queueDialogAnswers(app, [join(outside, "not-audio.wav")]);
        await page.getByRole("button", { name: "Import recording…" }).click();
      },
    },
  ];

  for (const { name, act } of cases) {
    it(name, async () => {
      await act();
      const alert = page.getByRole("alert").filter({ hasText: /\S/ }).last();
      await alert.waitFor({ timeout: LIMIT_MS });
      const text = (await alert.innerText()).trim();
      await photograph(page, `error-sentences/${name}`);
      for (const form of DEVELOPER_FORMS) assert.doesNotMatch(text, form, `${name}: ${text}`);
      // A sentence: it ends with a full stop (or a link to where to act), and names no bare path.
      assert.match(text, /[.!]$|Open Settings > Transcription$/, `${name}: ${text}`);
      assert.doesNotMatch(text, /^\/|: \/\S+\.?$/, `${name}: ${text}`);
    });
  }

  it("left the page without errors of its own", () => {
    assert.deepEqual(pageErrors, []);
  });
});
