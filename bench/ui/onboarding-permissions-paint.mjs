// How long the onboarding's permission step takes to show the microphone as "Allowed": from
// "Continue" on the welcome step in a connected page of the real executable (headless, in Chromium,
// on a first launch with a private PulseAudio server holding a microphone) to the second animation
// frame after the microphone's status reads "Allowed", so the screen has been painted with it. Each
// run reloads the page, so the guidance is asked again as in a new run.
//
//   cmake --build build --parallel 4 --target brevanto npm_packages
//   BREVANTO_EXECUTABLE=$PWD/build/apps/desktop/brevanto node bench/ui/onboarding-permissions-paint.mjs [runs]

import { openBrowser, openConnectedPage, startBrevanto } from "../../tests/e2e/harness.mjs";
import { startPulse } from "../../tests/e2e/pulse.mjs";

const runs = Number(process.argv[2] ?? 7);

const pulse = await startPulse();
await pulse.addMicrophone();
await pulse.pactl("set-default-source", "mic");
const app = await startBrevanto(pulse.env, { firstRun: true });
const browser = await openBrowser();
try {
  const page = await openConnectedPage(browser, app);
  const times = [];
  for (let run = 0; run < runs; run++) {
    await page.goto(new URL("/app/onboarding", app.origin).href);
    await page.getByRole("heading", { level: 1, name: "Welcome to Brevanto" }).waitFor();
    times.push(
      await page.evaluate(async () => {
        const frame = () => new Promise((done) => requestAnimationFrame(done));
        const allowed = () => document.querySelector('[aria-label="Microphone status"]')?.textContent === "Allowed";
        const start = performance.now();
        [...document.querySelectorAll("button")].find((b) => b.textContent === "Continue").click();
        while (!allowed()) await frame();
        await frame();
        await frame();
        return performance.now() - start;
      }),
    );
  }
  const sorted = [...times].sort((a, b) => a - b);
  console.log(
    `microphone "Allowed" painted: median ${sorted[Math.floor(runs / 2)].toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, ` +
      `max ${sorted.at(-1).toFixed(1)} ms over ${runs} runs (goal: under 1200 ms)`,
  );
} finally {
  await browser.close();
  await app.stop();
  await pulse.stop();
}
