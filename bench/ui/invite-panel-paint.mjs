// How long "Invite teammates" takes to show a team of 200 members with their invites' states: the
// real executable (a connected page in headless Chromium, a private PulseAudio server holding a
// microphone) enrolled at `fake-team.mjs` with 200 other members, a session recording audio only that
// has invited all of them. Each run closes the panel and opens it again: from the click on "Invite
// teammates" to the second animation frame after every member's row is in the page and shows its
// invite as "invited", so the screen has been painted with the members and their merged states. The
// share of the two reads through the bridge (the members, the meeting's invite states) is timed apart.
//
//   cmake --build build --parallel 6 --target brevanto npm_packages
//   BREVANTO_EXECUTABLE=$PWD/build/apps/desktop/brevanto node bench/ui/invite-panel-paint.mjs [runs]

import { startFakeTeam } from "../../tests/e2e/fake-team.mjs";
import { invokeBinding, newSessionInPage, openBrowser, openConnectedPage, startBrevanto, withRemoteHosts } from "../../tests/e2e/harness.mjs";
import { startPulse } from "../../tests/e2e/pulse.mjs";

const MEMBERS = 200;
const runs = Number(process.argv[2] ?? 7);

const pulse = await startPulse();
await pulse.addMicrophone();
const team = await startFakeTeam({ teammates: MEMBERS });
const app = await startBrevanto(pulse.env, { prepareHome: withRemoteHosts({ team_api_base: team.baseUrl }) });
const browser = await openBrowser();
try {
  const page = await openConnectedPage(browser, app);
  const enrolled = await invokeBinding(page, "brevantoCommands", "enroll", "E2E-INVITE", "Ana", "ana-laptop");
  if (enrolled.resolved?.status !== "ok") throw new Error(`enrolment failed: ${JSON.stringify(enrolled)}`);
  const sessionId = await newSessionInPage(page, app, "All hands");
  const controls = page.getByRole("region", { name: "Recording" });
  await controls.getByRole("button", { name: "Record", exact: true }).click();
  await controls.getByRole("button", { name: "Record audio only" }).click();
  await controls.getByRole("button", { name: "Stop" }).waitFor({ timeout: 60_000 });
  const everyone = [...Array(MEMBERS).keys()].map((i) => `user-m${String(i + 1).padStart(3, "0")}`);
  const invited = await invokeBinding(page, "brevantoCommands", "invite", sessionId, everyone);
  if (invited.resolved?.status !== "ok") throw new Error(`the invite failed: ${JSON.stringify(invited)}`);
  const meetingId = invited.resolved.data;

  const toggle = controls.getByRole("button", { name: "Invite teammates" });
  const times = [];
  for (let run = 0; run < runs; run++) {
    if ((await toggle.getAttribute("aria-expanded")) === "true") await toggle.click();
    times.push(
      await page.evaluate(async (expected) => {
        const frame = () => new Promise((done) => requestAnimationFrame(done));
        const merged = () => {
          const states = document.querySelectorAll(".invite-panel .invite-row .invite-state");
          return states.length === expected && [...states].every((state) => state.dataset.status === "pending");
        };
        const rowsIn = () => document.querySelectorAll(".invite-panel .invite-row").length === expected;
        const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Invite teammates");
        const start = performance.now();
        button.click();
        let rows = null;
        while (!merged()) {
          if (rows === null && rowsIn()) rows = performance.now() - start;
          await frame();
        }
        await frame();
        await frame();
        return { total: performance.now() - start, rows: rows ?? 0 };
      }, MEMBERS),
    );
  }
  const reads = { members: [], inviteStatus: [] };
  for (let run = 0; run < runs; run++)
    for (const [name, args] of [["members", []], ["inviteStatus", [meetingId]]])
      reads[name].push(
        await page.evaluate(
          async ({ name, args }) => {
            const { brevantoCommands } = await import("/assets/bindings.js");
            const start = performance.now();
            const answer = await brevantoCommands[name](...args);
            if (answer.status !== "ok") throw new Error(answer.error);
            return performance.now() - start;
          },
          { name, args },
        ),
      );
  await controls.getByRole("button", { name: "Stop" }).click();
  await controls.getByRole("button", { name: "Record", exact: true }).waitFor({ timeout: 60_000 });

  const summary = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return `median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`;
  };
  console.log(`${MEMBERS} members painted with their invite states: ${summary(times.map((t) => t.total))} over ${runs} runs (goal: under 100 ms)`);
  console.log(`  the rows in the page, before their states (0: both came in one frame): ${summary(times.map((t) => t.rows))}`);
  console.log(`  of which the members read through the bridge: ${summary(reads.members)}`);
  console.log(`  and the meeting's invite states: ${summary(reads.inviteStatus)}`);
} finally {
  await browser.close();
  await app.stop();
  await team.stop();
  await pulse.stop();
}
