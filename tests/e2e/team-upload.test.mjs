// The team uploader end to end: settings.json's `hosts` points `team_api_base` at a fake team backend;
// the device enrols through the bridge, a meeting is recorded from the session page on a private
// PulseAudio server, the backend learns of the recorded session through the invite poll while it
// records, the clock probe fills clock.jsonl, and after the stop the FLAC segments, their sidecars and
// recording.json reach the object store with matching MD5 digests and are listed in the session's
// .brevanto-uploads.json. brevanto.json keeps no device token.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFile, readdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeTeam } from "./fake-team.mjs";
import { eventually, findFolder, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, photograph, startBrevanto, withRemoteHosts } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

const LIMIT_MS = 60_000;

describe("team recordings", () => {
  let pulse;
  let team;
  let app;
  let browser;
  let page;
  const call = (command, args) => invokeInPage(page, `plugin:brevanto|${command}`, args);

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    team = await startFakeTeam();
    app = await startBrevanto(pulse.env, { prepareHome: withRemoteHosts({ team_api_base: team.baseUrl }) });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await team?.stop();
    await pulse?.stop();
  });

  it("enrols, reports the recorded session, and uploads the finished recording", async () => {
    assert.deepEqual((await call("enroll", { inviteCode: "nope", userName: "Ana", deviceName: "e2e" })).refused, "That invite code wasn't recognized.");
    const enrolled = await call("enroll", { inviteCode: "  E2E-INVITE ", userName: "Ana ", deviceName: "e2e box" });
    assert.equal(enrolled.resolved?.enrolled, true, JSON.stringify(enrolled));
    assert.equal(enrolled.resolved.org_name, "E2E Team");
    const config = JSON.parse(await readFile(join(app.home, "data", "brevanto", "brevanto.json"), "utf8"));
    assert.equal(config.device_token, "");
    assert.equal(config.api_url, team.baseUrl);
    assert.ok(!(await readFile(join(app.home, "data", "brevanto", "brevanto.json"), "utf8")).includes(team.token));

    const sessionId = await newSessionInPage(page, app, "Team standup");
    const panel = page.getByRole("region", { name: "Recording" });
    await panel.getByRole("button", { name: "Record", exact: true }).click();
    await panel.getByRole("button", { name: "Record audio only" }).click();
    await panel.getByRole("button", { name: "Stop" }).waitFor();
    const reported = await eventually(
      () => team.pendingBodies.find((body) => body?.recording === true && body.recording_session?.session_id === sessionId),
      "the recorded session at the backend",
      LIMIT_MS,
    );
    assert.ok(reported.recording_session.started_at_s > 1_700_000_000, JSON.stringify(reported));
    const session = await eventually(() => findFolder(join(app.home, "data"), sessionId), "the session's folder");
    await pulse.speak("The team standup starts now.");
    await eventually(async () => (await readFile(join(session, "clock.jsonl"), "utf8").catch(() => "")).split("\n").length > 2, "two clock samples", LIMIT_MS);
    await photograph(page, "team/recording");
    await panel.getByRole("button", { name: "Stop" }).click();
    await panel.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: LIMIT_MS });
    await eventually(() => team.pendingBodies.at(-1)?.recording === false, "the backend told the recording ended", LIMIT_MS);

    const expected = async () => {
      const names = (await readdir(session)).filter((name) => /^raw_(mic|system)\.\d+\.(flac|json)$/.test(name) || name === "recording.json");
      return names.some((name) => name.endsWith(".flac")) && !(await readdir(session)).some((name) => name.endsWith(".wav")) && names.includes("recording.json") ? names : null;
    };
    const files = await eventually(expected, "the converted segments and the manifest", LIMIT_MS);
    // The marker is written once the store has answered a file's PUT: both are awaited.
    const readMarker = async () => JSON.parse(await readFile(join(session, ".brevanto-uploads.json"), "utf8").catch(() => "{}"));
    const marker = await eventually(
      async () => {
        await call("upload_now");
        const uploaded = [...files, "clock.jsonl"];
        const marker = await readMarker();
        return uploaded.every((name) => team.objects.has(`${sessionId}/${name}`) && marker.files?.[name]) ? marker : null;
      },
      "every file at the object store and in the upload marker",
      LIMIT_MS,
    );
    for (const name of [...files, "clock.jsonl"]) {
      const onDisk = await readFile(join(session, name));
      const md5 = createHash("md5").update(onDisk).digest("base64");
      assert.equal(createHash("md5").update(team.objects.get(`${sessionId}/${name}`)).digest("base64"), md5, name);
      assert.equal(marker.files[name]?.content_md5, md5, name);
    }
    const status = (await call("status")).resolved;
    assert.equal(status.pending_files, 0, JSON.stringify(status));
    assert.equal(status.last_error, null);
    assert.ok(team.requests.some((r) => r.url === "/heartbeat"));
    await page.goto(new URL(`/app/session/${encodeURIComponent(sessionId)}`, app.origin).href);
    await page.getByRole("heading", { name: "Recorded audio" }).waitFor({ timeout: LIMIT_MS });
    await photograph(page, "team/session");
    assert.ok(!(await readFile(join(app.home, "data", "brevanto", "brevanto.json"), "utf8")).includes(team.token));
  });
});
