// "Transcribe again" as a browser's user meets it: a recording picked with Chromium's own chooser is
// transcribed on import, then again with one word heard differently (the fake provider's Deepgram file
// answer). The newest run alone is the session's transcript: the page shows each turn once, the PDF and
// Markdown downloads and the search page's excerpt hold each line once and the earlier run's word
// nowhere, and the page holds as many words as the run's status says; "Generate notes", the session's
// chat and "Fix transcript…" send the language model (tests/e2e/fake-llm.mjs) that run alone. Both runs
// stay stored.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeLlm } from "./fake-llm.mjs";
import { startFakeProvider } from "./fake-provider.mjs";
import { eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, photograph, rows, saveSettingsAsUser, startBrevanto, watchErrors } from "./harness.mjs";
import { chooseSttProvider } from "./stt-settings.mjs";
import { spokenRecording } from "./transcription-events.mjs";

const LIMIT_MS = 30_000;
const TITLE = "Release sync";
const FIRST_RUN = ["We", "ship", "the", "beta", "on", "Monday", "after", "review."];
const SECOND_RUN = ["We", "ship", "the", "beta", "on", "Tuesday", "after", "review."];
const LINE = SECOND_RUN.join(" ");

/** How often `part` occurs in `text`. */
const occurrences = (text, part) => text.split(part).length - 1;

describe("transcribing a session again", () => {
  let provider;
  let llm;
  let app;
  let browser;
  let page;
  let files;
  let sessionId;
  const pageErrors = [];
  const transcript = () => page.getByRole("region", { name: "Transcript" });
  const panel = () => page.getByRole("region", { name: "Import and export" });
  const status = () => page.locator(".later-transcription").getByRole("status");
  const stored = () => rows(app, `SELECT source, words_json FROM transcripts WHERE session_id = '${sessionId}' AND deleted_at IS NULL ORDER BY created_at`);

  /** Clicks `button` and gives the text of the download it makes (pdftotext's for a PDF). */
  async function downloaded(button) {
    const [download] = await Promise.all([page.waitForEvent("download", { timeout: LIMIT_MS }), button.click()]);
    const saved = join(files, download.suggestedFilename());
    await download.saveAs(saved);
    return saved.endsWith(".pdf") ? execFileSync("pdftotext", ["-raw", saved, "-"], { encoding: "utf8" }) : readFile(saved, "utf8");
  }

  before(async () => {
    files = await mkdtemp(join(tmpdir(), "brevanto-e2e-transcribe-again-"));
    provider = await startFakeProvider();
    provider.batchWords(FIRST_RUN);
    llm = await startFakeLlm();
    app = await startBrevanto({}, { testChoosers: false });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);
    await chooseSttProvider(page, app, { provider: "deepgram", name: "Deepgram", baseUrl: provider.baseUrl, key: "e2e-again-key" });
    const loaded = (await invokeInPage(page, "plugin:settings|load")).resolved;
    const ai = { ...loaded.ai, current_llm_provider: "openai", current_llm_model: "fake-large", llm_base_urls: { openai: llm.url } };
    await saveSettingsAsUser(page, app, { ...loaded, ai });
    await invokeInPage(page, "plugin:store2|set_secret", { scope: "llm", key: "openai", value: "e2e-again-llm-key" });
    sessionId = await newSessionInPage(page, app, TITLE);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await provider?.close();
    await llm?.close();
    if (files) await rm(files, { recursive: true, force: true });
  });

  it("shows the newest run alone, each turn once, with the words its status counts", async () => {
    const recording = await spokenRecording("We ship the beta on Tuesday after review.");
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.getByRole("button", { name: "Import audio…" }).click()]);
    await chooser.setFiles(recording);
    await status().getByText("The recording is transcribed: 8 words.").waitFor({ timeout: LIMIT_MS });
    await transcript().getByText(FIRST_RUN.join(" ")).waitFor();

    provider.batchWords(SECOND_RUN);
    await page.locator(".later-transcription").getByRole("button", { name: "Transcribe again" }).click();
    await eventually(() => stored().length === 2, "the second run stored", LIMIT_MS);
    await status().getByText("The recording is transcribed: 8 words.").waitFor({ timeout: LIMIT_MS });
    await transcript().getByText(LINE).waitFor();
    await photograph(page, "transcribe-again/page");

    const turns = await transcript().locator(".transcript-block .words").allTextContents();
    assert.deepEqual(turns, [LINE]);
    assert.equal(turns.join(" ").split(/\s+/).length, 8);
    // Both runs are kept as they were stored.
    assert.deepEqual(
      stored().map((row) => [row.source, JSON.parse(row.words_json).map((word) => word.text).join(" ")]),
      [["batch", FIRST_RUN.join(" ")], ["batch", LINE]],
    );
    assert.deepEqual(pageErrors, []);
  });

  it("downloads a PDF and a Markdown file holding the line once", async () => {
    const pdf = await downloaded(panel().getByRole("button", { name: "Export as PDF", exact: true }));
    const markdown = await downloaded(panel().getByRole("button", { name: "Export as Markdown" }));
    for (const [kind, text] of [["PDF", pdf], ["Markdown", markdown]]) {
      assert.equal(occurrences(text, "We ship the beta on"), 1, `${kind}:\n${text}`);
      assert.equal(occurrences(text, "Tuesday after review."), 1, `${kind}:\n${text}`);
      assert.equal(occurrences(text, "Monday"), 0, `${kind}:\n${text}`);
    }
    assert.ok(markdown.includes(`**Speaker 1:** ${LINE}\n`), markdown);
    assert.deepEqual(pageErrors, []);
  });

  it("finds the session by the newest run's words with the line once in its excerpt, and not by the earlier run's", async () => {
    const search = async (words) => {
      const field = page.getByRole("searchbox", { name: "Search sessions, people and organisations" });
      await field.fill(words);
      await field.press("Enter");
      await page.waitForURL(/\/app\/search\?/);
    };
    await eventually(
      async () => {
        await search("beta");
        const hit = page.locator(".search-hit", { hasText: TITLE });
        await hit.waitFor({ timeout: 2_000 }).catch(() => undefined);
        const excerpt = (await hit.locator(".search-hit-excerpt").allTextContents()).join("");
        return excerpt.includes("Tuesday") ? excerpt : null;
      },
      "the session found by the newest run",
      LIMIT_MS,
      500,
    ).then((excerpt) => {
      assert.equal(occurrences(excerpt, "beta"), 1, excerpt);
      assert.equal(occurrences(excerpt, "Monday"), 0, excerpt);
    });
    await photograph(page, "transcribe-again/search");
    await search("monday");
    await page.getByRole("heading", { name: "No hits" }).waitFor({ timeout: LIMIT_MS });
    assert.equal(await page.locator(".search-hit", { hasText: TITLE }).count(), 0);
    assert.deepEqual(pageErrors, []);
  });

  it("writes notes, answers in the chat and asks for corrections from the newest run alone", async () => {
    const asked = () => llm.prompts().map((request) => request.json.messages.map((message) => message.content ?? "").join("\n"));
    const heldOnce = (prompt) => occurrences(prompt, "We ship the beta on") === 1 && occurrences(prompt, "Tuesday") === 1 && !prompt.includes("Monday");

    await page.goto(new URL(`/app/session/${sessionId}`, app.origin).href);
    llm.script({ chunks: ["# Plan\n- Release steps agreed\n"] });
    await page.getByRole("button", { name: "Generate notes" }).click();
    await page.getByRole("heading", { name: "Plan" }).waitFor({ timeout: LIMIT_MS });
    const [notes] = asked();
    assert.ok(heldOnce(notes), notes);

    const before = asked().length;
    llm.script({ chunks: ["On Tuesday."] });
    const chat = page.locator(".session-chat");
    await chat.getByRole("textbox", { name: "Message" }).fill("When does the beta ship?");
    await chat.getByRole("button", { name: "Send" }).click();
    await chat.getByText("On Tuesday.").waitFor({ timeout: LIMIT_MS });
    const [question] = asked().slice(before);
    assert.ok(heldOnce(question), question);

    const fixing = asked().length;
    llm.script({ chunks: [JSON.stringify({ patch: [] })] }, { chunks: [JSON.stringify({ patch: [] })] });
    await page.getByRole("button", { name: "Fix transcript…" }).click();
    await page.getByRole("region", { name: "Suggested corrections" }).getByText("The model suggests no corrections.").waitFor({ timeout: LIMIT_MS });
    const corrections = asked().slice(fixing);
    assert.equal(corrections.length, 1, corrections.join("\n---\n"));
    // The words go as JSON, one word to a text.
    assert.ok(occurrences(corrections[0], '"text":"Tuesday"') === 1 && !corrections[0].includes("Monday"), corrections[0]);
    assert.deepEqual(pageErrors, []);
  });
});
