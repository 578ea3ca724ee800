// A shared meeting between two real executables (host and guest, each with its own home and its own
// Chromium page) against one fake team backend named in both profiles' `hosts` (`team_api_base`), on
// a private PulseAudio server: both join the team from Settings > Team (terms accepted), the host
// records and opens "Invite teammates", the panel lists the guest and sends the invite (the host's
// meeting.json says "host"), and the panel shows the guest's answer as the backend reports it; the
// guest records its side; the host stops (its open invites withdrawn, the recording reported) and links
// the guest's overlapping recording from the list; the guest stops and skips the offer.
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

    // The guest records its side; once the backend knows, both stop in turn.
    const guestSession = await newSessionInPage(guestPage, guest, "Bo's side");
    const guestControls = await recordAudioOnly(guestPage);
    await eventually(() => team.pendingBodies.some((body) => body?.recording_session?.session_id === guestSession), "the guest's recording at the backend", LIMIT_MS);
    await hostControls.getByRole("button", { name: "Stop" }).click();
    await hostControls.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: LIMIT_MS });
    await eventually(() => team.bodies("/invites/cancel").length === 1, "the host's invites withdrawn");
    assert.equal(team.bodies("/invites/cancel")[0].meeting_id, hostMeeting.meeting_id);
    const picker = hostControls.getByRole("region", { name: "Recordings of the same call" });
    await picker.waitFor({ timeout: LIMIT_MS });
    const [finish] = team.bodies("/recordings/finish");
    assert.equal(finish.session_id, hostSession);
    assert.equal(finish.meeting_id, hostMeeting.meeting_id);
    assert.ok(finish.ended_at_s >= finish.started_at_s, JSON.stringify(finish));
    assert.ok(await picker.getByRole("radio", { name: /Bo/ }).isChecked(), "the likeliest recording is chosen");
    await photograph(hostPage, "team-meeting/overlap-picker");
    await picker.getByRole("button", { name: "Link" }).click();
    await hostControls.getByText("Linked with Bo's recording").waitFor();
    assert.deepEqual(team.links, [{ by: "user-e2e", session_id: hostSession, other_user_id: "user-guest", other_session_id: guestSession }]);
    await hostControls.getByRole("button", { name: "Done" }).click();
    await hostControls.getByText("Linked with Bo's recording").waitFor({ state: "detached" });

    await guestControls.getByRole("button", { name: "Stop" }).click();
    const guestPicker = guestControls.getByRole("region", { name: "Recordings of the same call" });
    await guestPicker.getByRole("radio", { name: /Ana/ }).waitFor({ timeout: LIMIT_MS });
    await guestPicker.getByRole("button", { name: "Skip" }).click();
    await guestPicker.waitFor({ state: "detached" });
    assert.equal(team.links.length, 1, "Skip links nothing");
    assert.deepEqual(errors, []);
  });
});
