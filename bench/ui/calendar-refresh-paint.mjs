// How long a calendar refresh of 500 events takes to reach the screen: signed in, on the calendar page
// of the real executable (headless, in Chromium), with tests/e2e/fake-cloud.mjs answering one enabled
// calendar's `list_events` at once with 500 events over the next two weeks. Timed from "Refresh" to
// the second animation frame after every event shows the run's title, so the rows have been written to
// app.db, read back and painted; each run renames all 500, so every row is written again.
//
//   cmake --build build --parallel 6 --target brevanto npm_packages
//   BREVANTO_EXECUTABLE=$PWD/build/apps/desktop/brevanto node bench/ui/calendar-refresh-paint.mjs [runs]

import { startFakeCloud } from "../../tests/e2e/fake-cloud.mjs";
import { invokeInPage, startWithConnectedPage, withRemoteHosts } from "../../tests/e2e/harness.mjs";

const EVENTS = 500;
const runs = Number(process.argv[2] ?? 7);
const HOUR = 3_600_000;
const iso = (ms) => new Date(ms).toISOString().replace(/\.\d{3}Z$/, "Z");
let run = 0;
// From the next hour on, one every 40 minutes: about 13 days.
const first = Math.ceil(Date.now() / HOUR) * HOUR + HOUR;
const cloud = await startFakeCloud(
  {
    "/calendar/google/list-calendars": () => ({ items: [{ id: "ada@example.com", summary: "Ada", primary: true, accessRole: "owner" }] }),
    "/calendar/google/list-events": () => ({
      items: Array.from({ length: EVENTS }, (_, i) => ({
        id: `e${i}`,
        summary: `Meeting ${i} run ${run}`,
        start: { dateTime: iso(first + i * 40 * 60_000) },
        end: { dateTime: iso(first + i * 40 * 60_000 + 30 * 60_000) },
      })),
    }),
  },
  { refreshTokens: ["r1"], connections: [{ connection_id: "g1", integration_id: "google-calendar" }] },
);
const { page, close } = await startWithConnectedPage({}, { prepareHome: withRemoteHosts({ cloud_api_base: cloud.baseUrl, sign_in_base: cloud.baseUrl }) });
try {
  const record = { access_token: "access-bench", refresh_token: "r1", token_type: "bearer", expires_at: Math.floor(Date.now() / 1000) + 3600, user: { id: "user-1" } };
  await invokeInPage(page, "plugin:auth|set_item", { key: "sb-127-auth-token", value: JSON.stringify(record) });
  await page.goto(new URL("/app/calendar", page.url()).href);
  await page.locator('.status[data-state="connected"]').waitFor();
  const refresh = page.getByRole("button", { name: "Refresh" });
  await refresh.waitFor();
  // The start's refresh done: all events shown once.
  await page.waitForFunction((n) => document.querySelectorAll(".calendar-event").length === n, EVENTS, { timeout: 60_000 });
  const times = [];
  for (run = 1; run <= runs; run++) {
    await page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent === "Refresh" && !b.disabled));
    times.push(
      await page.evaluate(
        async ({ n, suffix }) => {
          const frame = () => new Promise((done) => requestAnimationFrame(done));
          const button = [...document.querySelectorAll("button")].find((b) => b.textContent === "Refresh");
          const start = performance.now();
          button.click();
          const done = () => {
            const titles = document.querySelectorAll(".calendar-event-title");
            return titles.length === n && [...titles].every((title) => title.textContent.endsWith(suffix));
          };
          while (!done()) await frame();
          await frame();
          await frame();
          return performance.now() - start;
        },
        { n: EVENTS, suffix: ` run ${run}` },
      ),
    );
  }
  const sorted = [...times].sort((a, b) => a - b);
  console.log(
    `${EVENTS} events refreshed and painted: median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms over ${runs} runs (goal: under 300 ms)`,
  );
} finally {
  await close();
  await cloud.stop();
}
