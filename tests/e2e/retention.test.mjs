// The audio retention pass through the real executable in Chromium: recordings 40 days old in the vault,
// kept while Settings > Audio says "Never (keep them)", and with "30 days" gone from the folders of
// sessions that no longer exist or were deleted more than 30 days ago, after a reload runs the pass;
// nothing else in the home changes. The same pass drops an expired voiceprint candidate, whatever the
// retention. Settings > Transcription says that this build has no local speech models.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { dirname, join, relative } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, photograph, rows, startWithConnectedPage, watchErrors, writeAppDb } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";
import { startPulse } from "./pulse.mjs";

const NO_LOCAL_MODELS = "Brevanto for Linux has no local speech models: recordings are transcribed by the provider chosen above.";
const DAY_MS = 86_400_000;

describe("retention", () => {
  let pulse; // the Audio section lists its devices, as on a desktop
  let app;
  let page;
  let close;
  let sessions; // the vault's sessions folder
  const pageErrors = [];
  const ids = {
    live: randomUUID(),
    deletedLongAgo: randomUUID(),
    deletedYesterday: randomUUID(),
    orphan: randomUUID(),
    nestedOrphan: randomUUID(),
    freshOrphan: randomUUID(),
  };
  const folder = (name) => (name === "nestedOrphan" ? join(sessions, "Work", "Planning", ids[name]) : join(sessions, ids[name]));

  const ok = async (command, args) => {
    const answer = await invokeInPage(page, command, args);
    assert.ok("resolved" in answer, `${command}: ${JSON.stringify(answer)}`);
    return answer.resolved;
  };

  // A session folder with a recording, a microphone track, a recovery chunk and a note of the user's.
  const plantRecording = async (name, age) => {
    const dir = folder(name);
    await mkdir(join(dir, "audio-recovery"), { recursive: true });
    await writeFile(join(dir, "audio.mp3"), "ID3 not really audio");
    await writeFile(join(dir, "audio_mic.wav"), "RIFF not really audio");
    await writeFile(join(dir, "audio-recovery", "chunk-0001.wav"), "RIFF not really audio");
    await writeFile(join(dir, "notes.md"), "# kept whatever the audio's age\n");
    if (age) {
      const entries = ["audio.mp3", "audio_mic.wav", "audio-recovery/chunk-0001.wav", "audio-recovery"].map((entry) => join(dir, entry));
      execFileSync("touch", ["-d", age, ...entries]);
    }
  };

  // Reloads the page and gives what its retention pass said.
  const reloadForPass = async () => {
    const said = page.waitForEvent("console", { predicate: (message) => message.text().startsWith("the audio retention pass") });
    await page.reload();
    return (await said).text();
  };

  before(async () => {
    pulse = await startPulse();
    ({ app, page, close } = await startWithConnectedPage(pulse.env));
    watchErrors(page, pageErrors);
    sessions = dirname(await ok("plugin:fs-sync|session_dir", { sessionId: randomUUID() }));
    const ago = (days) => new Date(Date.now() - days * DAY_MS).toISOString();
    for (const [name, deletedAt] of [["live", null], ["deletedLongAgo", ago(40)], ["deletedYesterday", ago(1)]]) {
      await ok("plugin:db|execute", {
        sql: "INSERT INTO sessions (id, title, created_at, deleted_at) VALUES (?, ?, ?, ?)",
        params: [ids[name], name, ago(41), deletedAt],
      });
    }
    for (const name of ["live", "deletedLongAgo", "deletedYesterday", "orphan", "nestedOrphan"]) await plantRecording(name, "40 days ago");
    await plantRecording("freshOrphan", null);
  });

  after(async () => {
    await close?.();
    await pulse?.stop();
  });

  it("keeps every recording while they are kept forever, and removes only the expired orphans' audio with 30 days", async () => {
    // A candidate past its expiry, left by an earlier extraction.
    writeAppDb(
      app,
      "INSERT INTO voiceprint_candidates (id, workspace_id, keyring_key, model_provider, model_version, capture_domain, source_session_id," +
        " source_transcript_id, source_attachment_id, source_speaker_label, source_end_ms, expires_at)" +
        ` VALUES ('expired-candidate', 'local', 'expired-candidate', 'e2e', '1', 'meeting', '${ids.live}', 't', 'a', 'Speaker 1', 1500, '2020-01-01T00:00:00.000Z')`,
    );
    const candidates = () => rows(app, "SELECT count(*) AS n FROM voiceprint_candidates")[0].n;
    assert.equal(candidates(), 1);
    const planted = await homeListing(app.home);
    assert.equal(await reloadForPass(), "the audio retention pass removed nothing: recordings are kept forever");
    await eventually(() => candidates() === 0, "the expired candidate dropped");
    assert.deepEqual(changedEntries(planted, await homeListing(app.home)), []);

    await page.goto(new URL("/app/settings?tab=audio", app.origin).href);
    const choice = page.getByLabel("Remove recordings of deleted sessions after");
    assert.equal(await choice.inputValue(), "forever");
    await choice.selectOption({ label: "30 days" });
    await page.getByText("Saved.").waitFor();
    const settings = JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8"));
    assert.equal(settings.general.audio_retention, "oneMonth");
    await photograph(page, "settings/audio-retention");

    const chosen = await homeListing(app.home);
    assert.equal(await reloadForPass(), "the audio retention pass removed the audio of 3 deleted sessions");
    const gone = ["orphan", "nestedOrphan", "deletedLongAgo"].flatMap((name) =>
      ["audio.mp3", "audio_mic.wav", "audio-recovery/", "audio-recovery/chunk-0001.wav"].map((entry) => `- ${relative(app.home, folder(name))}/${entry}`),
    );
    assert.deepEqual(changedEntries(chosen, await homeListing(app.home)), gone.sort());
    assert.equal(await choice.inputValue(), "oneMonth");
    assert.deepEqual(pageErrors, []);
  });

  it("Settings > Transcription's local models section says what transcribes here instead, in this system's words", async () => {
    await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
    const section = page.getByRole("group", { name: "Local speech models" });
    await section.getByText(NO_LOCAL_MODELS, { exact: true }).waitFor();
    assert.doesNotMatch(await section.innerText(), /Apple/);
    await photograph(page, "settings/local-models");
    assert.deepEqual(pageErrors, []);
  });
});
