// A live recording killed with SIGKILL, then the app started again on the same folders: the recovery
// chunk the recorder was writing gets its finished name and is listed, the raw tap's segments become
// FLAC files with sidecars, and the transcript row is closed with the words its journal kept. Then a
// recording ended by the app's own exit (SIGTERM): the raw tap's FLAC conversions, which run on threads
// of their own, are finished or stopped before the services they use go, the process exits with code 0,
// and the next start converts what the exit left.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readdir, stat } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { results, startFakeProvider } from "./fake-provider.mjs";
import { confirmAddressField, eventually, findFolder, invokeInPage, openBrowser, openConnectedPage, rows, startBrevanto } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

// Audio has to reach the provider through the capture pipeline and the listener's connection first.
const AUDIO_LIMIT_MS = 20_000;

const names = async (dir) => (await readdir(dir).catch(() => [])).sort();

describe("recovery after the app was killed mid-recording", () => {
  let pulse;
  let provider;
  let killed;
  let restarted;
  let third;
  let browser;

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    killed = await startBrevanto(pulse.env);
    browser = await openBrowser();
  });

  after(async () => {
    await browser?.close();
    // Both starts share one home: the last to stop removes it.
    await killed?.stop();
    await restarted?.stop({ keepHome: true });
    await third?.stop();
    await provider?.close();
    await pulse?.stop();
  });

  it("finishes and lists the chunk, converts the raw segments and closes the transcript with its words", async () => {
    const page = await openConnectedPage(browser, killed);
    await page.goto(new URL("/app/settings?tab=transcription", killed.origin).href);
    await page.getByLabel("Provider").selectOption("deepgram");
    await page.getByText("Saved.").waitFor();
    const address = page.getByLabel("Server address");
    await address.fill(provider.baseUrl);
    await address.blur();
    await confirmAddressField(killed, "stt_base_urls", "deepgram", provider.baseUrl);
    await page.getByLabel("Deepgram API key").fill("e2e-recovery-key");
    await page.getByRole("button", { name: "Save key" }).click();
    await page.getByText(/Deepgram key saved/).waitFor();

    await page.goto(new URL("/app", killed.origin).href);
    await page.getByRole("button", { name: "New session" }).first().click();
    await page.getByRole("textbox", { name: "Session title" }).fill("Killed mid-sentence");
    const sessionId = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    await page.getByRole("button", { name: "Record", exact: true }).click();
    const connection = await eventually(() => provider.connections.find((c) => c.binaryBytes > 0), "audio at the provider", AUDIO_LIMIT_MS);
    await pulse.speak("The budget is approved.");
    provider.sendText(connection, results(["The", "budget", "is", "approved."], 0, 0.5));
    await page.locator(".transcript").getByText("The budget is").waitFor();
    await eventually(
      () => rows(killed, `SELECT count(*) AS n FROM transcript_live_deltas d JOIN transcripts t ON t.id = d.transcript_id WHERE t.session_id = '${sessionId}'`)[0].n > 0,
      "the words in the journal",
    );
    const session = await findFolder(join(killed.home, "data"), sessionId);
    assert.ok(session, "the session's folder");
    // A second and more of raw audio, so that the raw tap has written its header's sizes at least once.
    await eventually(async () => {
      const raw = (await names(session)).filter((name) => /^raw_mic\.\d+\.wav$/.test(name));
      return raw.length > 0 && (await stat(join(session, raw[0]))).size > 200_000;
    }, "raw audio on disk", AUDIO_LIMIT_MS);

    killed.child.kill("SIGKILL");
    await killed.exited;
    await page.close();
    assert.ok((await names(join(session, "audio-recovery"))).some((name) => name.endsWith(".part")), "a chunk left unfinished");
    assert.ok(!(await names(session)).some((name) => name.startsWith("raw_mic.") && name.endsWith(".json")), "no sidecar yet");
    const [open] = rows(killed, `SELECT words_json, ended_at_ms FROM transcripts WHERE session_id = '${sessionId}'`);
    assert.deepEqual([open.words_json, open.ended_at_ms], ["[]", null]);

    restarted = await startBrevanto(pulse.env, { home: killed.home });
    killed = null;
    const again = await openConnectedPage(browser, restarted);
    const listed = await eventually(async () => {
      const { resolved } = await invokeInPage(again, "plugin:transcription|list_capture_audio_chunks", { sessionId });
      return resolved?.length > 0 && resolved;
    }, "the finished chunk in the list");
    assert.match(listed[0].id, /^\d+-\d+-\d+-\d+\.mp3$/);
    assert.ok(listed[0].end_ms > listed[0].start_ms, JSON.stringify(listed[0]));
    assert.ok(!(await names(join(session, "audio-recovery"))).some((name) => name.endsWith(".part")));

    // The raw segments are converted one after the other in the background, after the chunk is listed.
    const files = await eventually(async () => {
      const now = await names(session);
      return !now.some((name) => /^raw_(mic|system)\.\d+\.wav$/.test(name)) && now;
    }, "the raw segments converted").catch(async (error) => assert.fail(`${error.message}: ${(await names(session)).join(", ")}`));
    for (const track of ["raw_mic", "raw_system"]) {
      assert.ok(files.some((name) => name.startsWith(`${track}.`) && name.endsWith(".flac")), `${track} FLAC in ${files.join(", ")}`);
      assert.ok(files.some((name) => name.startsWith(`${track}.`) && name.endsWith(".json")), `${track} sidecar in ${files.join(", ")}`);
    }

    const transcript = await eventually(
      () => rows(restarted, `SELECT words_json, ended_at_ms, started_at_ms FROM transcripts WHERE session_id = '${sessionId}' AND ended_at_ms IS NOT NULL`)[0],
      "the transcript row closed",
    );
    // The last word was still held for a continuation, a partial in the journal; partials are not kept.
    assert.deepEqual(JSON.parse(transcript.words_json).map((w) => w.text.trim()), ["The", "budget", "is"]);
    assert.ok(transcript.ended_at_ms >= transcript.started_at_ms);
    assert.deepEqual(rows(restarted, `SELECT * FROM transcript_live_deltas d JOIN transcripts t ON t.id = d.transcript_id WHERE t.session_id = '${sessionId}'`), []);
  });

  it("exits with code 0 in the middle of a recording and leaves its raw segments whole for the next start", async () => {
    const page = await openConnectedPage(browser, restarted);
    const sessionId = randomUUID();
    const before = provider.connections.length;
    const started = await invokeInPage(page, "plugin:transcription|start_capture", {
      params: {
        session_id: sessionId,
        retain_audio: true,
        languages: ["en"],
        onboarding: false,
        model: "nova-3",
        base_url: provider.baseUrl,
        api_key: "e2e-exit-key",
        keywords: [],
        mic_device: null,
        transcription_mode: "live",
        participant_human_ids: [],
        self_human_id: null,
      },
    });
    assert.deepEqual(started, { resolved: null }, JSON.stringify(started));
    await eventually(() => provider.connections.slice(before).find((c) => c.binaryBytes > 0), "audio at the provider", AUDIO_LIMIT_MS);
    const session = await eventually(() => findFolder(join(restarted.home, "data"), sessionId), "the session's folder");
    await eventually(async () => {
      const raw = (await names(session)).filter((name) => /^raw_mic\.\d+\.wav$/.test(name));
      return raw.length > 0 && (await stat(join(session, raw[0]))).size > 200_000;
    }, "raw audio on disk", AUDIO_LIMIT_MS);

    restarted.child.kill("SIGTERM");
    const exit = await restarted.exited;
    const stderr = restarted.stderr.join("");
    assert.deepEqual(exit, { code: 0, signal: null }, stderr);
    assert.doesNotMatch(stderr, /terminate called|panicked|AddressSanitizer|exit_background_work_unfinished/);
    await page.close();
    // Each segment is a FLAC file or a WAV file that the exit stopped converting, with its sidecar either way.
    const left = await names(session);
    assert.ok(!left.some((name) => name.endsWith(".flac.tmp")), left.join(", "));
    const segments = left.filter((name) => /^raw_(mic|system)\.\d+\.(wav|flac)$/.test(name));
    assert.ok(segments.length >= 2, left.join(", "));
    for (const segment of segments) assert.ok(left.includes(segment.replace(/\.(wav|flac)$/, ".json")), `${segment}'s sidecar in ${left.join(", ")}`);

    third = await startBrevanto(pulse.env, { home: restarted.home });
    const files = await eventually(async () => {
      const now = await names(session);
      return !now.some((name) => /^raw_(mic|system)\.\d+\.wav$/.test(name)) && now;
    }, "the raw segments converted").catch(async (error) => assert.fail(`${error.message}: ${(await names(session)).join(", ")}`));
    for (const track of ["raw_mic", "raw_system"]) assert.ok(files.some((name) => name.startsWith(`${track}.`) && name.endsWith(".flac")), files.join(", "));
  });
});
