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
import { eventually, findFolder, invokeBinding, newSessionInPage, openBrowser, openConnectedPage, photograph, startBrevanto, watchErrors, withRemoteHosts } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { startSessionBusWithNotifications } from "./session-bus.mjs";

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
  let bus;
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
    bus = await startSessionBusWithNotifications();
    team = await startFakeTeam();
    const prepareHome = withRemoteHosts({ team_api_base: team.baseUrl });
    host = await startBrevanto(pulse.env, { prepareHome });
    guest = await startBrevanto({ ...pulse.env, ...bus.env }, { prepareHome });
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
    await bus?.stop();
    await pulse?.stop();
  });

  it("invites the guest while recording and shows its answer", async () => {
    await joinTeam(hostPage, host, "E2E-INVITE", "Ana");
    await joinTeam(guestPage, guest, "E2E-GUEST", "Bo");
    // Each device reports the accepted terms once it has joined, after the join is shown.
    await eventually(() => team.termsBodies.length === 2, "both devices' terms reported");

    const hostSession = await newSessionInPage(hostPage, host, "Planning call");
    const hostControls = await recordAudioOnly(hostPage);
    await hostControls.getByRole("button", { name: "Invite teammates" }).click();
    const invitePanel = hostControls.getByRole("region", { name: "Invite teammates" });
    const guestRow = invitePanel.getByRole("listitem").filter({ hasText: "Bo" });
    await guestRow.waitFor();
    await photograph(hostPage, "team-meeting/invite-panel");
    await guestRow.getByRole("checkbox").check();
    await invitePanel.getByRole("button", { name: "Invite", exact: true }).click();
    // Inviting gives the meeting to someone: the user confirms it on the host's terminal, the question
    // naming the teammate and the session.
    assert.match(await host.answerQuestion("Invite teammates to this meeting?"), /Bo[\s\S]*“/);
    await guestRow.getByText("invited").waitFor();
    assert.ok(await guestRow.getByRole("checkbox").isDisabled(), "a pending invite cannot be sent again");
    const [created] = team.bodies("/invites/create");
    assert.deepEqual(created.invitee_user_ids, ["user-guest"]);
    const hostFolder = await eventually(() => findFolder(join(host.home, "data"), hostSession), "the host session's folder");
    const hostMeeting = JSON.parse(await readFile(join(hostFolder, "meeting.json"), "utf8"));
    assert.equal(hostMeeting.role, "host");

    // The guest's notice, accepted there: a new session after the host, recording, tagged as the guest's.
    const notice = await eventually(() => bus.calls.find((call) => call.method === "Notify" && call.summary === "Ana wants to record this call with you"), "the guest's invite notice", LIMIT_MS);
    await photograph(guestPage, "team-meeting/guest-before-accept");
    bus.action(notice.id, "accept");
    const guestControls = guestPage.getByRole("region", { name: "Recording" });
    await guestControls.getByRole("button", { name: "Stop" }).waitFor({ timeout: LIMIT_MS });
    assert.equal(await guestPage.getByRole("textbox", { name: "Session title" }).inputValue(), "Ana's meeting");
    const guestSession = decodeURIComponent(new URL(guestPage.url()).pathname.split("/").pop());
    const guestFolder = await eventually(() => findFolder(join(guest.home, "data"), guestSession), "the guest session's folder");
    const guestMeeting = JSON.parse(await eventually(() => readFile(join(guestFolder, "meeting.json"), "utf8").catch(() => null), "the guest's meeting.json"));
    assert.deepEqual([guestMeeting.role, guestMeeting.meeting_id], ["guest", hostMeeting.meeting_id]);
    await guestRow.getByText("accepted").waitFor({ timeout: LIMIT_MS });
    await photograph(hostPage, "team-meeting/invite-accepted");
    await photograph(guestPage, "team-meeting/guest-recording");

    // Once the backend knows the guest records, both stop in turn.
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
    assert.match(await host.answerQuestion("Put your recording in a teammate's meeting?"), /Bo/);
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

  it("declines a dismissed invite, tells an expired one, and declines as busy while recording another meeting", async () => {
    const hostSession = await newSessionInPage(hostPage, host, "Follow-up");
    const hostControls = await recordAudioOnly(hostPage);
    await hostControls.getByRole("button", { name: "Invite teammates" }).click();
    const invitePanel = hostControls.getByRole("region", { name: "Invite teammates" });
    const guestRow = invitePanel.getByRole("listitem").filter({ hasText: "Bo" });
    const notices = () => bus.calls.filter((call) => call.method === "Notify" && call.summary === "Ana wants to record this call with you");
    const responses = () => team.bodies("/invites/respond");
    const inviteGuest = async () => {
      const shown = notices().length;
      await guestRow.getByRole("checkbox").check();
      await invitePanel.getByRole("button", { name: "Invite", exact: true }).click();
      await host.answerQuestion("Invite teammates to this meeting?");
      await guestRow.getByText("invited").waitFor();
      const meeting = [...team.meetings.values()].find((candidate) => candidate.invites.some((invite) => invite.status === "pending"));
      const notice = await eventually(() => notices()[shown], "the guest's invite notice", LIMIT_MS);
      return { notice, invite: meeting.invites.at(-1) };
    };
    const guestAlert = guestPage.getByRole("alert").filter({ has: guestPage.getByRole("button", { name: "Dismiss" }) });

    // Dismissed on the server: declined, not as busy.
    const dismissed = await inviteGuest();
    const answered = responses().length;
    bus.closed(dismissed.notice.id, 2);
    await eventually(() => responses().length > answered, "the guest's decline");
    assert.deepEqual(responses().at(-1), { accept: false, invite_id: dismissed.invite.invite_id });
    await guestRow.getByText("declined").waitFor({ timeout: LIMIT_MS });

    // Accepted once the backend no longer offers it: told, and nothing answered.
    const expired = await inviteGuest();
    expired.invite.status = "expired";
    await guestRow.getByText("expired").waitFor({ timeout: LIMIT_MS });
    await eventually(async () => (await invokeBinding(guestPage, "brevantoCommands", "pendingInvite", expired.invite.invite_id)).resolved?.data === null, "the guest's inbox without the expired invite", LIMIT_MS);
    const guestPath = new URL(guestPage.url()).pathname;
    bus.action(expired.notice.id, "accept");
    await guestAlert.getByText("This invite has expired.").waitFor({ timeout: LIMIT_MS });
    await photograph(guestPage, "team-meeting/guest-invite-expired");
    assert.equal(new URL(guestPage.url()).pathname, guestPath, "an expired invite opens nothing");
    assert.equal(responses().length, answered + 1);
    await guestAlert.getByRole("button", { name: "Dismiss" }).click();
    await guestAlert.waitFor({ state: "detached" });

    // Accepted while the guest records a call of its own: declined as busy, its recording left running.
    // (Its invite comes only now: accepting a notice brings the main window up, which clears the others.)
    const busy = await inviteGuest();
    const ownSession = await newSessionInPage(guestPage, guest, "Bo's own call");
    const guestControls = await recordAudioOnly(guestPage);
    bus.action(busy.notice.id, "accept");
    await guestAlert.getByText("You're recording another meeting.").waitFor({ timeout: LIMIT_MS });
    await photograph(guestPage, "team-meeting/guest-invite-busy");
    assert.deepEqual(responses().at(-1), { accept: false, invite_id: busy.invite.invite_id, reason: "busy" });
    await guestRow.getByText("busy in another call").waitFor({ timeout: LIMIT_MS });
    assert.equal(decodeURIComponent(new URL(guestPage.url()).pathname.split("/").pop()), ownSession);
    await guestControls.getByRole("button", { name: "Stop" }).waitFor();

    await guestControls.getByRole("button", { name: "Stop" }).click();
    await guestControls.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: LIMIT_MS });
    await hostControls.getByRole("button", { name: "Stop" }).click();
    await hostControls.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: LIMIT_MS });
    await eventually(() => team.bodies("/recordings/finish").some((body) => body.session_id === hostSession), "the host's recording reported", LIMIT_MS);
    assert.deepEqual(errors, []);
  });
});
