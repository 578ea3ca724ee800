// A shared meeting between two real executables (host and guest, each with its own home and its own
// Chromium page) against one fake team backend named in both profiles' `hosts` (`team_api_base`), on
// a private PulseAudio server: both join the team from Settings > Team (terms accepted), the host
// records and opens "Invite teammates", the panel lists the guest and sends the invite (the host's
// meeting.json says "host"), and the panel shows the guest's answer as the backend reports it.
// Photographed (`team-meeting/`); no console or CSP error on either page.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeTeam } from "./fake-team.mjs";
import { eventually, findFolder, newSessionInPage, openBrowser, openConnectedPage, photograph, startBrevanto, watchErrors, withRemoteHosts } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

const LIMIT_MS = 60_000;

async function joinTeam(page, app, code, name) {
  await page.goto(new URL("/app/settings?tab=team", app.origin).href);
  const panel = page.getByRole("tabpanel");
  await panel.getByRole("button", { name: "Accept" }).click();
  const form = panel.getByRole("form", { name: "Join a team" });
  await form.getByLabel("Invite code").fill(code);
  await form.getByLabel("Your name").fill(name);
  await form.getByRole("button", { name: "Join team" }).click();
  await panel.getByText(`Joined E2E Team as ${name}.`).waitFor();
}

async function recordAudioOnly(page) {
  const controls = page.getByRole("region", { name: "Recording" });
  await controls.getByRole("button", { name: "Record", exact: true }).click();
  await controls.getByRole("button", { name: "Record audio only" }).click();
  await controls.getByRole("button", { name: "Stop" }).waitFor();
  return controls;
}

describe("a shared meeting of two devices", () => {
  let pulse;
  let team;
  let host;
  let guest;
  let browser;
  let hostPage;
  let guestPage;
  const errors = [];

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    team = await startFakeTeam();
    const prepareHome = withRemoteHosts({ team_api_base: team.baseUrl });
    host = await startBrevanto(pulse.env, { prepareHome });
    guest = await startBrevanto(pulse.env, { prepareHome });
    browser = await openBrowser();
    hostPage = await openConnectedPage(browser, host);
    guestPage = await openConnectedPage(browser, guest);
    watchErrors(hostPage, errors);
    watchErrors(guestPage, errors);
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
    await guest?.stop();
    await team?.stop();
    await pulse?.stop();
  });

  it("invites the guest while recording and shows its answer", async () => {
    await joinTeam(hostPage, host, "E2E-INVITE", "Ana");
    await joinTeam(guestPage, guest, "E2E-GUEST", "Bo");
    assert.equal(team.termsBodies.length, 2);

    const hostSession = await newSessionInPage(hostPage, host, "Planning call");
    const hostControls = await recordAudioOnly(hostPage);
    await hostControls.getByRole("button", { name: "Invite teammates" }).click();
    const invitePanel = hostControls.getByRole("region", { name: "Invite teammates" });
    const guestRow = invitePanel.getByRole("listitem").filter({ hasText: "Bo" });
    await guestRow.waitFor();
    await photograph(hostPage, "team-meeting/invite-panel");
    await guestRow.getByRole("checkbox").check();
    await invitePanel.getByRole("button", { name: "Invite", exact: true }).click();
    await guestRow.getByText("invited").waitFor();
    assert.ok(await guestRow.getByRole("checkbox").isDisabled(), "a pending invite cannot be sent again");
    const [created] = team.bodies("/invites/create");
    assert.deepEqual(created.invitee_user_ids, ["user-guest"]);
    const hostFolder = await eventually(() => findFolder(join(host.home, "data"), hostSession), "the host session's folder");
    const hostMeeting = JSON.parse(await readFile(join(hostFolder, "meeting.json"), "utf8"));
    assert.equal(hostMeeting.role, "host");

    const [meeting] = team.meetings.values();
    meeting.invites[0].status = "accepted";
    await guestRow.getByText("accepted").waitFor({ timeout: LIMIT_MS });
    await photograph(hostPage, "team-meeting/invite-accepted");
    assert.deepEqual(errors, []);
  });
});
