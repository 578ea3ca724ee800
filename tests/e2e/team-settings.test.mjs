// Settings > Team in the real executable against the fake team backend (settings.json's `hosts`
// pointing `team_api_base` at it): the terms offered first and their version kept in settings.json,
// joining with an invite code (a wrong one told as the backend's sentence, the device name pre-filled
// with the computer's name), the accepted terms reported to the backend once and marked reported, the
// uploads' state with "Upload now", the team's speech-to-text and language model setups taken into the
// settings with their keys in the secure store only, and a device the team then turns away asked for a new invite code.
// Photographed (`team-settings/`); no console or CSP error.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { hostname } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeTeam } from "./fake-team.mjs";
import { eventually, foundIn, invokeInPage, photograph, startWithConnectedPage, watchErrors, withRemoteHosts } from "./harness.mjs";

const LIMIT_MS = 30_000;

describe("Settings > Team", () => {
  let team;
  let session;
  const errors = [];

  before(async () => {
    team = await startFakeTeam();
    session = await startWithConnectedPage({}, { prepareHome: withRemoteHosts({ team_api_base: team.baseUrl }) });
    watchErrors(session.page, errors);
  });

  after(async () => {
    await session?.close();
    await team?.stop();
  });

  it("offers the terms, joins with an invite code, reports the terms, shows the uploads and a turned-away device", async () => {
    const { page, app } = session;
    const settingsFile = join(app.home, "data", "brevanto", "settings.json");
    const general = async () => JSON.parse(await readFile(settingsFile, "utf8")).general ?? {};
    await page.goto(new URL("/app/settings?tab=team", app.origin).href);
    const panel = page.getByRole("tabpanel");

    await panel.getByRole("group", { name: "Team terms" }).waitFor();
    assert.equal(await panel.getByRole("form", { name: "Join a team" }).count(), 0);
    await photograph(page, "team-settings/terms");
    await panel.getByRole("button", { name: "Accept" }).click();
    const form = panel.getByRole("form", { name: "Join a team" });
    await form.waitFor();
    assert.equal((await general()).terms_accepted, "1");
    assert.equal(team.termsBodies.length, 0, "nothing is reported before the device joins");

    await eventually(async () => (await form.getByLabel("Device name").inputValue()) === hostname(), "the device name pre-filled");
    await form.getByLabel("Invite code").fill("WRONG");
    await form.getByLabel("Your name").fill("Ana");
    await form.getByRole("button", { name: "Join team" }).click();
    await form.getByRole("alert").filter({ hasText: "That invite code wasn't recognized." }).waitFor();
    await photograph(page, "team-settings/not-enrolled");

    await form.getByLabel("Invite code").fill(" E2E-INVITE ");
    await form.getByRole("button", { name: "Join team" }).click();
    await panel.getByText("Joined E2E Team as Ana.").waitFor();
    const enrolBody = team.requests.find((request) => request.url === "/enroll" && request.json?.invite_code === "E2E-INVITE");
    assert.equal(enrolBody?.json.device_name, hostname());

    await eventually(() => team.termsBodies.length === 1, "the terms reported");
    const [terms] = team.termsBodies;
    assert.equal(terms.version, "1");
    assert.ok(terms.statement.length > 40, JSON.stringify(terms));
    assert.ok(!Number.isNaN(Date.parse(terms.accepted_at)) && /T.*Z$/.test(terms.accepted_at), JSON.stringify(terms));
    await eventually(async () => (await general()).terms_reported === "1", "terms_reported stored");
    assert.ok(!(await readFile(settingsFile, "utf8")).includes("E2E-INVITE"), "the invite code is not kept");

    const uploads = panel.getByRole("definition");
    await uploads.first().waitFor();
    assert.equal(await uploads.first().textContent(), "nothing");
    await panel.getByRole("button", { name: "Upload now" }).click();
    await panel.getByText("Uploading now.").waitFor();
    await photograph(page, "team-settings/enrolled");

    await panel.getByRole("button", { name: "Use my team's setup" }).click();
    // The team's address is not the provider's own: the user confirms it on Brevanto's terminal.
    assert.match(await app.answerQuestion("https://stt.team.example"), /Deepgram/);
    await panel.getByText("Brevanto now uses your team's setup").waitFor();
    const ai = JSON.parse(await readFile(settingsFile, "utf8")).ai;
    assert.equal(ai.current_stt_provider, "deepgram");
    assert.equal(ai.current_stt_model, "nova-3");
    assert.equal(ai.stt_base_urls.deepgram, "https://stt.team.example");
    assert.equal(ai.current_llm_provider, "openai");
    assert.equal(ai.current_llm_model, "gpt-4o-mini");
    for (const [scope, key] of [["stt", "deepgram"], ["llm", "openai"]]) {
      const stored = await invokeInPage(page, "plugin:store2|get_secret", { scope, key });
      assert.equal(stored.resolved, team.teamConfig[scope].api_key);
      assert.equal(foundIn(app.home, team.teamConfig[scope].api_key), "", `the ${scope} key only in the secure store`);
    }
    await photograph(page, "team-settings/team-setup");
    await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
    const transcription = page.getByRole("tabpanel");
    await eventually(async () => (await transcription.getByLabel("Provider").inputValue()) === "deepgram", "the provider shown");
    assert.equal(await transcription.getByRole("textbox", { name: "Model" }).inputValue(), "nova-3");
    assert.equal(await transcription.getByLabel("Server address").inputValue(), "https://stt.team.example");
    await photograph(page, "team-settings/team-setup-transcription");
    await page.goto(new URL("/app/settings?tab=team", app.origin).href);

    // The team removes the device: the next authenticated request (the invite poll, every 10 s) is
    // refused, and the section's next refresh asks for a new invite code.
    team.revoked = true;
    await panel.getByText("Enter a new invite code to connect it again.").waitFor({ timeout: LIMIT_MS });
    await form.waitFor();
    await photograph(page, "team-settings/blocked");
    assert.equal(team.termsBodies.length, 1, "the terms are reported once");
    assert.deepEqual(errors, []);
  });
});
