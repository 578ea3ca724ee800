// Settings that decide whether a recording works, tried from the page against the real executable on a
// private PulseAudio server and a fake live provider: Record before any provider is chosen (a way to
// the settings, or a recording of audio only), spoken languages that are no codes (named as they are
// typed, never saved; a refusal of the back end said as what to change), a server address fixed while
// the recording cannot reach its provider, and e-mail fields that refuse what is no address.

import assert from "node:assert/strict";
import { readdir, readFile, stat } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { results, startFakeProvider } from "./fake-provider.mjs";
import { confirmAddressField, eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, photograph, rows, startBrevanto, watchErrors } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";
import { startPulse } from "./pulse.mjs";

// Audio has to reach the provider through the capture pipeline and the listener's connection first.
const AUDIO_LIMIT_MS = 20_000;
// The fixed address must bring the words back within this.
const FIXED_ADDRESS_LIMIT_MS = 10_000;
const KEY = "e2e-settings-key-8830";

describe("settings that decide whether a recording works", () => {
  let pulse;
  let provider;
  let app;
  let browser;
  let page;
  const pageErrors = [];
  let audioOnlySession; // recorded without a provider by the first test
  const settingsFile = () => join(app.home, "data", "brevanto", "settings.json");
  const settings = async () => JSON.parse(await readFile(settingsFile(), "utf8"));

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    app = await startBrevanto(pulse.env);
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await provider?.close();
    await pulse?.stop();
  });

  const newSession = (title) => newSessionInPage(page, app, title);

  /** The Transcription tab reached through the sidebar, as a user does while a recording runs. */
  async function openTranscriptionSettings() {
    await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Settings" }).click();
    await page.getByRole("tab", { name: "Transcription" }).click();
    await page.getByLabel("Spoken languages").waitFor();
  }

  /** Back to a session through the session list. */
  async function openSession(title) {
    await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Sessions" }).click();
    await page.getByRole("link", { name: title }).first().click();
    await page.getByRole("textbox", { name: "Session title" }).waitFor();
  }

  /** Stop, with the provider answering the end of audio at once, so that the recording is over when this resolves. */
  async function stop(connection) {
    await page.getByRole("button", { name: "Stop" }).click();
    await eventually(() => connection.texts.some((text) => text.includes("Finalize")), "the end-of-audio request", AUDIO_LIMIT_MS);
    provider.sendText(connection, results(["Bye."], 0, 5, true));
    await page.getByText("Not recording").waitFor({ timeout: AUDIO_LIMIT_MS });
  }

  async function setAddress(baseUrl, saved = "Saved.") {
    const address = page.getByLabel("Server address");
    await address.fill(baseUrl);
    await address.blur();
    await confirmAddressField(app, "stt_base_urls", "deepgram", baseUrl);
    // The field's own notice: another field's "Saved." may still show.
    await page.locator(".field").filter({ has: page.getByLabel("Server address") }).getByText(saved, { exact: true }).waitFor();
  }

  it("without a provider, Record leads to Settings > Transcription or records audio only into the session", async () => {
    const sessionId = await newSession("Audio only");
    await page.getByRole("button", { name: "Record", exact: true }).click();
    await page.getByRole("alert").getByText("Choose a transcription provider in Settings before recording.").waitFor();
    await page.getByRole("link", { name: "Open Settings > Transcription" }).waitFor();
    await photograph(page, "recording-settings/no-provider");

    await page.getByRole("button", { name: "Record audio only" }).click();
    await page.getByText("Recording, without live transcription").waitFor({ timeout: AUDIO_LIMIT_MS });
    const transcript = page.getByRole("region", { name: "Transcript" });
    await transcript.getByText("This recording takes no words as it runs. Once it stops, “Transcribe” above makes its transcript.").waitFor();
    await pulse.speak("This meeting is recorded without live words.");
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByText("Not recording").waitFor({ timeout: AUDIO_LIMIT_MS });
    const folder = join(app.home, "data", "brevanto", "sessions", sessionId);
    const audio = await eventually(async () => (await readdir(folder).catch(() => [])).find((name) => name.startsWith("audio.")), "the session's audio");
    assert.ok((await stat(join(folder, audio))).size > 1000, `${audio} is nearly empty`);
    assert.equal(rows(app, `SELECT count(*) AS n FROM transcripts WHERE session_id = '${sessionId}'`)[0].n, 0);
    audioOnlySession = sessionId;
    // The transcript panel says what is true of it: no words will come by themselves.
    await transcript.getByText("This session's recording has no transcript. “Transcribe” above makes one from it.").waitFor();
    assert.doesNotMatch(await transcript.innerText(), /while a recording/);
    // The kept audio is offered for transcription; without a provider that leads to Settings too.
    await page.getByRole("button", { name: "Transcribe", exact: true }).click();
    await page.getByRole("alert").getByText("Choose a transcription provider in Settings before transcribing.").waitFor();
    await photograph(page, "recording-settings/audio-only-recorded");

    // Record again: the kept audio would be replaced, which the page says first; then the link opens
    // the tab where a provider is chosen.
    await page.getByRole("button", { name: "Record", exact: true }).click();
    await page.getByRole("alert").getByText("This session already has a recording. Recording again replaces it.").waitFor();
    await page.getByRole("button", { name: "Record again" }).click();
    await page.getByRole("link", { name: "Open Settings > Transcription" }).click();
    await page.getByRole("tab", { name: "Transcription", selected: true }).waitFor();
    assert.deepEqual(pageErrors, []);
  });

  it("names the spoken languages that are no codes as they are typed, saves nothing then, and records with good ones", async () => {
    await page.getByLabel("Provider").selectOption("deepgram");
    await page.getByText("Saved.").waitFor();
    await setAddress(provider.baseUrl);
    await page.getByLabel("Deepgram API key").fill(KEY);
    await page.getByRole("button", { name: "Save key" }).click();
    await page.getByText(/^Deepgram key saved in /).waitFor();

    const before = await homeListing(app.home);
    const languages = page.getByLabel("Spoken languages");
    await languages.click();
    await languages.pressSequentially("english, zz, ");
    // Checked as typed: the finished entries, a language's name taken for its code.
    await page.getByText('"zz" is not a language code. Type codes such as en or de, or language names such as English, separated by commas.').waitFor();
    await languages.pressSequentially("🎉");
    await languages.blur();
    await page
      .getByText('"zz", "🎉" are not language codes. Type codes such as en or de, or language names such as English, separated by commas. Nothing was saved.')
      .waitFor();
    assert.equal(await languages.getAttribute("aria-invalid"), "true");
    await photograph(page, "recording-settings/languages-refused");
    assert.deepEqual(changedEntries(before, await homeListing(app.home)), []);
    assert.equal((await settings()).language?.spoken_languages ?? "[]", "[]");

    await languages.fill("English, de");
    await languages.blur();
    await page.locator(".field").filter({ has: page.getByLabel("Spoken languages") }).getByText("Saved.", { exact: true }).waitFor();
    assert.equal(await languages.inputValue(), "en, de");
    assert.equal((await settings()).language.spoken_languages, '["en","de"]');
    await photograph(page, "recording-settings/languages-saved");

    await newSession("Good languages");
    await page.getByRole("button", { name: "Record", exact: true }).click();
    const connection = await eventually(() => provider.connections.find((c) => c.binaryBytes > 0), "audio at the provider", AUDIO_LIMIT_MS);
    // English and German together: Deepgram's multilingual mode.
    assert.equal(new URL(connection.request.url, provider.baseUrl).searchParams.get("language"), "multi");
    provider.sendText(connection, results(["Languages", "work."], 0, 0.5));
    await page.getByLabel("Live transcript").getByText("Languages work.").waitFor();
    await stop(connection);
    assert.deepEqual(pageErrors, []);
  });

  it("transcribes the recording of audio only later, with the provider chosen since", async () => {
    await page.goto(new URL(`/app/session/${encodeURIComponent(audioOnlySession)}`, app.origin).href);
    await page.getByRole("button", { name: "Transcribe", exact: true }).click();
    await page.locator(".transcript").getByText("Transcribed later.").waitFor({ timeout: AUDIO_LIMIT_MS });
    await page.getByText("The recording is transcribed: 2 words.").waitFor();
    const [request] = provider.batchRequests;
    assert.equal(request.headers.authorization, `Token ${KEY}`);
    assert.ok(request.bytes > 1000, `${request.bytes} bytes of audio`);
    const [transcript] = rows(app, `SELECT source, provider, words_json, ended_at_ms FROM transcripts WHERE session_id = '${audioOnlySession}'`);
    assert.deepEqual([transcript.source, transcript.provider], ["batch", "deepgram"]);
    assert.deepEqual(JSON.parse(transcript.words_json).map((w) => w.text), ["Transcribed", "later."]);
    assert.notEqual(transcript.ended_at_ms, null);
    await page.getByRole("textbox", { name: "Notes" }).waitFor();
    await photograph(page, "recording-settings/transcribed-later");
    assert.deepEqual(pageErrors, []);
  });

  it("says what to change when a stored language is refused at Record, and leaving the field mends it", async () => {
    const stored = await settings();
    assert.deepEqual(await invokeInPage(page, "plugin:settings|save", { settings: { language: { ...stored.language, spoken_languages: '["english"]' } } }), { resolved: null });
    await newSession("Stored language");
    await page.getByRole("button", { name: "Record", exact: true }).click();
    await page
      .getByText(
        'The recording did not start: "english" is not a language code. Change it in Settings > Transcription > Spoken languages, for example to en or de.',
      )
      .waitFor({ timeout: AUDIO_LIMIT_MS });
    assert.equal(await page.getByText("invalid args").count(), 0);
    await photograph(page, "recording-settings/stored-language-refused");

    await openTranscriptionSettings();
    const languages = page.getByLabel("Spoken languages");
    assert.equal(await languages.inputValue(), "english");
    await languages.focus();
    await languages.blur();
    await page.locator(".field").filter({ has: page.getByLabel("Spoken languages") }).getByText("Saved.", { exact: true }).waitFor();
    assert.equal(await languages.inputValue(), "en");
    assert.equal((await settings()).language.spoken_languages, '["en"]');
    assert.deepEqual(pageErrors, []);
  });

  it("takes a server address fixed during the recording at once: the words come within 10 s", async () => {
    const gone = await startFakeProvider();
    const deadAddress = gone.baseUrl;
    await gone.close();
    await setAddress(deadAddress);
    const title = "Fixed address";
    await newSession(title);
    await page.getByRole("button", { name: "Record", exact: true }).click();
    await page
      .getByText(/^Brevanto cannot reach Deepgram, so live transcription is off for now\. Check the server address in Settings/)
      .waitFor({ timeout: AUDIO_LIMIT_MS });
    await page.getByText("Details").click();
    await page.getByText(/Connection refused/).first().waitFor();
    assert.equal(await page.getByText("attempt 1/1").count(), 0);
    // The first retry follows after about 2 s: the details count the failed tries.
    await page.getByText(/^2 tries in a row have failed\./).waitFor({ timeout: AUDIO_LIMIT_MS });
    await photograph(page, "recording-settings/unreachable");

    const connectionsBefore = provider.connections.length;
    await openTranscriptionSettings();
    await setAddress(provider.baseUrl, "Saved. The running recording uses it now.");
    const fixedAt = Date.now();
    const connection = await eventually(
      () => provider.connections.slice(connectionsBefore).find((c) => c.binaryBytes > 0),
      "audio at the fixed address",
      FIXED_ADDRESS_LIMIT_MS,
    );
    provider.sendText(connection, results(["Fixed", "at", "last."], 0, 0.5));
    await openSession(title);
    await page.getByLabel("Live transcript").getByText("Fixed at last.").waitFor({ timeout: Math.max(1, FIXED_ADDRESS_LIMIT_MS - (Date.now() - fixedAt)) });
    await page.getByText("Recording · Connected to Deepgram").waitFor();
    await photograph(page, "recording-settings/fixed-address");
    await stop(connection);
    assert.deepEqual(pageErrors, []);
  });

  it("refuses an e-mail that is no address in the new person's form and on the person's page", async () => {
    const sessionId = await newSession("People");
    await page.getByRole("button", { name: "Add a participant" }).click();
    await page.getByRole("searchbox", { name: "Find a person to add" }).fill("Grace Hopper");
    await page.getByText("Nobody matches “Grace Hopper”. Make a new person instead.").waitFor();
    await page.getByRole("button", { name: "New person…" }).click();
    const form = page.getByRole("form", { name: "New person" });
    assert.equal(await form.getByLabel("Name").inputValue(), "Grace Hopper");
    await form.getByLabel("E-mail (optional)").fill("not-an-email");
    await form.getByRole("button", { name: "Add person" }).click();
    await form.getByText('"not-an-email" is not an e-mail address. Type one such as ada@example.com, or leave the field empty.').waitFor();
    await photograph(page, "recording-settings/new-person-email");
    assert.equal(rows(app, "SELECT count(*) AS n FROM humans WHERE name = 'Grace Hopper'")[0].n, 0);
    await form.getByLabel("E-mail (optional)").fill("grace@example.com");
    await form.getByRole("button", { name: "Add person" }).click();
    const link = page.getByRole("list", { name: "Participants" }).getByRole("link", { name: "Grace Hopper" });
    await link.waitFor();
    assert.equal(rows(app, `SELECT count(*) AS n FROM session_participants WHERE session_id = '${sessionId}' AND deleted_at IS NULL`)[0].n, 1);

    await link.click();
    const email = page.getByLabel("E-mail", { exact: true });
    await eventually(async () => (await email.inputValue()) === "grace@example.com", "the stored e-mail");
    await email.fill("not-an-email");
    await email.blur();
    await page.getByText('"not-an-email" is not an e-mail address. Type one such as ada@example.com, or leave the field empty. Nothing was saved.').waitFor();
    assert.equal(await email.inputValue(), "not-an-email");
    assert.equal(rows(app, "SELECT email FROM humans WHERE name = 'Grace Hopper'")[0].email, "grace@example.com");
    await photograph(page, "recording-settings/person-email");
    await email.fill("g.hopper@example.com");
    await email.blur();
    await page.getByText("Saved.", { exact: true }).waitFor();
    await eventually(() => rows(app, "SELECT email FROM humans WHERE name = 'Grace Hopper'")[0].email === "g.hopper@example.com", "the new e-mail");
    assert.deepEqual(pageErrors, []);
  });
});
