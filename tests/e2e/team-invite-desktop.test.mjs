// A teammate's invite in the desktop windows (under xvfb-run): the guest's executable in its GTK
// windows against `fake-team.mjs`, the host a second enrolled device speaking to the fake directly. With
// no notification server on the private bus the invite's notice is drawn by the app (photographed from
// the X server); a click on its "Accept" opens a new session "Ana's meeting" that records, tagged as the
// meeting's guest, and the host's invite is accepted at the backend; a second invite's notice closed
// with its close control is declined; a third accepted while the guest records a call of its own is
// declined as busy and the window says why. No CSP violation in the window. An invite the page asks for
// waits for the back end's own dialog naming the teammate and the meeting's title (photographed): Return
// declines and nothing reaches the team server; Tab and Return confirm and the invite goes.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeTeam } from "./fake-team.mjs";
import { DESKTOP_ORIGIN, eventually, findFolder, openDesktopSession, photographWindow, rows, withRemoteHosts } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";
import { startSessionBusWithAccessibility } from "./session-bus.mjs";
import { answerDialog, drawnPopups, photographScreen, xkeysClient } from "./xkeys.mjs";

// The invite poll asks every 10 s; a loaded machine adds to it.
const POLL_LIMIT_MS = 45_000;
const MEETING = "Quarterly planning";

describe("a teammate's invite in the desktop windows", { skip: !process.env.DISPLAY && "needs an X server: run under xvfb-run" }, () => {
  let pulse;
  let bus;
  let team;
  let keys;
  let desktop;

  /** A POST of the host's device to the fake team. */
  const asHost = async (path, body) => {
    const response = await fetch(new URL(path, team.baseUrl), {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${team.token}` },
      body: JSON.stringify(body),
    });
    assert.equal(response.status, 200, `${path} answered ${response.status}`);
    return response.json();
  };
  const inviteGuest = async () => {
    const { meeting_id: meetingId } = await asHost("/invites/create", { invitee_user_ids: ["user-guest"] });
    return team.meetings.get(meetingId).invites[0];
  };
  const clickButton = (text) =>
    desktop.session.execute("const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]); b?.click(); return Boolean(b);", text);
  const buttonShown = (text) => desktop.session.execute("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === arguments[0]);", text);

  before(async () => {
    pulse = await startPulse();
    await pulse.addMicrophone();
    // A private bus without a notification server: the notices are drawn.
    bus = await startSessionBusWithAccessibility();
    team = await startFakeTeam();
    keys = xkeysClient();
    desktop = await openDesktopSession({ ...pulse.env, ...bus.env }, { prepareHome: withRemoteHosts({ team_api_base: team.baseUrl }) });
    const driver = desktop.session;
    await eventually(() => driver.execute(`return document.querySelector(".status")?.textContent.includes("Connected") ?? false;`), "the connected main window", 30_000);
    await driver.execute(`window.cspViolations = [];
      document.addEventListener("securitypolicyviolation", (event) => window.cspViolations.push(event.violatedDirective));`);
    const enrolled = await driver.executeAsync(`const { brevantoCommands } = await import("/assets/bindings.js");
      return await brevantoCommands.enroll("E2E-GUEST", "Bo", "bo-desktop");`);
    assert.equal(enrolled.status, "ok", JSON.stringify(enrolled));
    const host = await fetch(new URL("/enroll", team.baseUrl), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ invite_code: "E2E-INVITE", user_name: "Ana", device_name: "ana-laptop" }),
    });
    assert.equal(host.status, 200);
  });

  after(async () => {
    keys?.close();
    await desktop?.close();
    await team?.stop();
    await bus?.stop();
    await pulse?.stop();
  });

  it("draws the invite, records the guest's side on Accept, declines a closed one and, while busy, an accepted one", async () => {
    const driver = desktop.session;
    const invite = await inviteGuest();
    const [popup] = await eventually(() => (drawnPopups().length === 1 ? drawnPopups() : null), "the drawn invite notice", POLL_LIMIT_MS);
    await photographScreen("desktop/team-invite-popup.png");
    // Its action button, "Accept", at the right of the popup.
    assert.equal(await keys.send(`click ${popup.x + 288} ${popup.y + 31}`), "ok");

    const session = await eventually(() => rows(desktop.app, "SELECT id FROM sessions WHERE title = 'Ana''s meeting' AND deleted_at IS NULL")[0], "the guest's session", 30_000);
    await eventually(() => buttonShown("Stop"), "the guest's recording", 30_000);
    assert.equal(await driver.execute("return location.pathname;"), `/app/session/${session.id}`);
    assert.equal(invite.status, "accepted");
    const folder = await eventually(() => findFolder(join(desktop.app.home, "data"), session.id), "the session's folder");
    const meeting = JSON.parse(await readFile(join(folder, "meeting.json"), "utf8"));
    assert.deepEqual([meeting.role, meeting.host_user_id], ["guest", "user-e2e"]);
    await eventually(() => drawnPopups().length === 0, "the notice gone");
    await photographWindow(driver, "desktop/team-invite-accepted");

    await driver.execute("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Stop').click();");
    await eventually(() => buttonShown("Record"), "the recording stopped", 30_000);
    // The backend refuses to invite a member who records: it learns of the stop first.
    await eventually(() => team.pendingBodies.at(-1)?.recording === false, "the stop reported", POLL_LIMIT_MS);

    // A second invite's notice closed with its close control (top left): declined, not as busy.
    const second = await inviteGuest();
    const [closable] = await eventually(() => (drawnPopups().length === 1 ? drawnPopups() : null), "the second invite's notice", POLL_LIMIT_MS);
    assert.equal(await keys.send(`click ${closable.x + 10} ${closable.y + 10}`), "ok");
    await eventually(() => second.status === "declined", "the invite declined");
    assert.deepEqual(team.bodies("/invites/respond").at(-1), { accept: false, invite_id: second.invite_id });
    await eventually(() => drawnPopups().length === 0, "the closed notice gone");

    // A third accepted while the guest records a call of its own: declined as busy, told in the window.
    const third = await inviteGuest();
    const [busy] = await eventually(() => (drawnPopups().length === 1 ? drawnPopups() : null), "the third invite's notice", POLL_LIMIT_MS);
    await eventually(() => clickButton("New session"), "the session list's New session", 15_000);
    const own = await eventually(async () => {
      const path = await driver.execute("return location.pathname;");
      return path.startsWith("/app/session/") && path !== `/app/session/${session.id}` ? path : null;
    }, "the new session's page");
    await eventually(() => clickButton("Record"), "Record", 15_000);
    await eventually(() => clickButton("Record audio only"), "Record audio only", 15_000);
    await eventually(() => buttonShown("Stop"), "the own call recording", 30_000);
    assert.equal(await keys.send(`click ${busy.x + 288} ${busy.y + 31}`), "ok");
    await eventually(() => driver.execute("return [...document.querySelectorAll('[role=alert]')].some((alert) => alert.textContent.includes(arguments[0]));", "You're recording another meeting."), "the busy sentence");
    assert.deepEqual(team.bodies("/invites/respond").at(-1), { accept: false, invite_id: third.invite_id, reason: "busy" });
    assert.equal(third.status, "busy");
    assert.equal(await driver.execute("return location.pathname;"), own, "the own call stays open");
    await photographWindow(driver, "desktop/team-invite-busy");
    await eventually(() => clickButton("Stop"), "Stop");
    await eventually(() => buttonShown("Record"), "the own call stopped", 30_000);
    assert.deepEqual(await driver.execute("return window.cspViolations;"), []);
  });

  it("asks in the window's own dialog, naming the teammate and the meeting, before a page's invite goes", async () => {
    const driver = desktop.session;
    const question = "Invite teammates to this meeting?";
    await driver.navigate(`${DESKTOP_ORIGIN}/app`);
    await eventually(() => clickButton("New session"), "the session list's New session", 15_000);
    const field = await eventually(() => driver.execute(`return document.querySelector('[aria-label="Session title"]');`), "the session's title field");
    await driver.type(field, MEETING);
    const session = decodeURIComponent(new URL(await driver.currentUrl()).pathname.split("/").pop());
    await eventually(() => rows(desktop.app, `SELECT id FROM sessions WHERE id = '${session}' AND title = '${MEETING}'`)[0], "the meeting's title stored");
    // The page asks to invite the host of the earlier meetings, Ana, to this one.
    const invite = () =>
      driver.executeAsync(`const { brevantoCommands } = await import("/assets/bindings.js");
        return await brevantoCommands.invite(arguments[0], ["user-e2e"]);`, session);
    const sent = team.bodies("/invites/create").length;

    // The dialog comes up with its focus on "Don't invite": Return declines.
    const declined = invite();
    await answerDialog(keys, question, ["Return"], "desktop/team-invite-dialog.png");
    const refusal = await declined;
    assert.deepEqual(refusal, { status: "error", error: `Nobody was invited to “${MEETING}”: it was not confirmed in Brevanto's dialog.` });
    assert.equal(team.bodies("/invites/create").length, sent, "nothing reaches the team server");

    // Tab to "Invite" and Return: the invite goes, to Ana alone.
    const confirmed = invite();
    await answerDialog(keys, question, ["Tab", "Return"]);
    const answer = await confirmed;
    assert.equal(answer.status, "ok", JSON.stringify(answer));
    assert.deepEqual(team.bodies("/invites/create").slice(sent), [{ invitee_user_ids: ["user-e2e"] }]);
  });
});
