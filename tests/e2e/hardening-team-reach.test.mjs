// A hostile page's reach on the team server: the real executable enrolled in `fake-team.mjs` (as "Ana",
// the teammate "Bo" enrolled on another device), and a page that calls `plugin:brevanto|invite` and
// `plugin:brevanto|link_recording` with user ids of its own choosing. Each gives the user's meeting or
// recording to someone, so the back end asks on Brevanto's terminal first, naming the person and the
// meeting; while the question waits or after a refusal nothing reaches the team server's invite and link
// paths, the page's repeats meanwhile are refused as busy without replacing the question, an id that is
// no member of the team is refused unasked, and a confirmed invite goes.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startFakeTeam } from "./fake-team.mjs";
import { eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, rows, startBrevanto, terminalQuestions, withRemoteHosts } from "./harness.mjs";

const TITLE = "Board meeting: the merger";
const BUSY = /already waiting for your answer to another question/;
const NOT_A_MEMBER = "Nothing was shared: one of the people named is not a member of your team.";
const OTHER_SESSION = "7d4b0c55-2f0e-4a8e-9b61-3c2d1e0f4a77";

describe("hardening: whom a page may give the user's meeting or recording", () => {
  let team;
  let app;
  let browser;
  let page;
  let session;
  const invite = (invitees) => invokeInPage(page, "plugin:brevanto|invite", { sessionId: session, inviteeUserIds: invitees });
  const link = (otherUser) => invokeInPage(page, "plugin:brevanto|link_recording", { sessionId: session, otherUserId: otherUser, otherSessionId: OTHER_SESSION });
  const questionsAsked = () => terminalQuestions(app.output).length;
  /** What reached the team server's paths that give a meeting or a recording to someone. */
  const shared = () => ({ invites: team.bodies("/invites/create"), links: team.links });
  const nothingShared = { invites: [], links: [] };

  before(async () => {
    team = await startFakeTeam();
    // Bo joins the team on a device of their own.
    const joined = await fetch(`${team.baseUrl}/enroll`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ invite_code: "E2E-GUEST", user_name: "Bo", device_name: "bo-laptop" }),
    });
    assert.equal(joined.status, 200);
    app = await startBrevanto({}, { prepareHome: withRemoteHosts({ team_api_base: team.baseUrl }) });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    const enrolled = await invokeInPage(page, "plugin:brevanto|enroll", { inviteCode: "E2E-INVITE", userName: "Ana", deviceName: "ana-laptop" });
    assert.equal(enrolled.resolved?.enrolled, true, JSON.stringify(enrolled));
    session = await newSessionInPage(page, app, TITLE);
    await eventually(() => JSON.stringify(rows(app, `SELECT title FROM sessions WHERE id = '${session}'`)).includes("merger"), "the session's title stored");
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await team?.stop();
  });

  it("invites nobody while the user's answer is pending or after a refusal, and refuses a page's repeats meanwhile", async () => {
    const asked = questionsAsked();
    const first = invite(["user-guest"]);
    const question = await eventually(() => terminalQuestions(app.output, 0).slice(asked)[0], "the invite's question on the terminal");
    assert.match(question.text, /Invite teammates to this meeting\?/);
    assert.match(question.text, /Bo \(bo-laptop\)/, "the question names the person");
    assert.ok(question.text.includes(`“${TITLE}”`), `the question names the meeting: ${question.text}`);
    assert.deepEqual(shared(), nothingShared, "nothing is sent while the question waits");

    const crowd = await Promise.all([invite(["user-guest"]), invite(["user-guest"]), link("user-guest"), link("user-guest")]);
    for (const answer of crowd) assert.match(String(answer.refused), BUSY, JSON.stringify(answer));
    assert.equal(questionsAsked(), asked + 1, "the page's repeats ask nothing and replace nothing");

    assert.equal(await app.answerQuestion("Invite teammates to this meeting?", "no"), question.text);
    assert.match(String((await first).refused), /^Nobody was invited to “/);
    assert.deepEqual(shared(), nothingShared);
  });

  it("refuses, unasked, a person who is no member of the team", async () => {
    const asked = questionsAsked();
    for (const answer of [await invite(["user-collector"]), await invite(["user-guest", "user-collector"]), await link("user-collector")]) {
      assert.equal(answer.refused, NOT_A_MEMBER, JSON.stringify(answer));
    }
    assert.equal(questionsAsked(), asked);
    assert.deepEqual(shared(), nothingShared);
  });

  it("links the user's recording with nobody's until the user confirms it", async () => {
    const linking = link("user-guest");
    const question = await app.answerQuestion("Put your recording in a teammate's meeting?", "no");
    assert.match(question, /Bo \(bo-laptop\)/);
    assert.ok(question.includes(`“${TITLE}”`), `the question names the recording: ${question}`);
    assert.match(String((await linking).refused), /was not put in Bo \(bo-laptop\)'s meeting/);
    assert.deepEqual(shared(), nothingShared);
  });

  it("sends the invite the user confirmed", async () => {
    const inviting = invite(["user-guest"]);
    await app.answerQuestion("Invite teammates to this meeting?", "yes");
    const answer = await inviting;
    assert.equal(typeof answer.resolved, "string", JSON.stringify(answer));
    assert.deepEqual(team.bodies("/invites/create"), [{ invitee_user_ids: ["user-guest"] }]);
    assert.deepEqual(team.links, []);
  });
});
