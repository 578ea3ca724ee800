// Measures how long the main window takes from meeting detection's `micDetected` to its notice: the
// app's log time of "mic_detected" (the event is emitted right after) to that of the notification
// plugin's "show" of the mic_detected notice, over several detections (a copy of pacat under a new
// name each time, since a detected application pauses for ten minutes). The goal is under 50 ms.
//   node tests/e2e/bench/detect-notice.mjs [detections]

import { spawn } from "node:child_process";
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { eventually, invokeInPage, startWithConnectedPage } from "../harness.mjs";
import { startPulse } from "../pulse.mjs";
import { startSessionBusWithNotifications } from "../session-bus.mjs";

const count = Number(process.argv[2] ?? 10);
const pulse = await startPulse();
await pulse.addMicrophone();
const bus = await startSessionBusWithNotifications();
const tools = await mkdtemp(join(tmpdir(), "brevanto-bench-detect-"));
const session = await startWithConnectedPage({ ...pulse.env, ...bus.env }, {
  prepareHome: async (home) => {
    await mkdir(join(home, "data", "brevanto"), { recursive: true });
    await writeFile(join(home, "data", "brevanto", "settings.json"), JSON.stringify({ notification: { mic_active_threshold: 1 } }));
  },
});
try {
  const { resolved: logsDir } = await invokeInPage(session.page, "plugin:tracing|logs_dir");
  const at = (line) => Date.parse(line.slice(0, 23) + "Z") + Number(line.slice(23, 26)) / 1000;
  const delays = [];
  for (let i = 0; i < count; i++) {
    const name = `meeting${i}`;
    await copyFile("/usr/bin/pacat", join(tools, name));
    const shownBefore = bus.calls.filter((c) => c.method === "Notify").length;
    const child = spawn(join(tools, name), ["--record", "-d", "mic", "--raw", "/dev/null"], { env: { ...process.env, ...pulse.env }, stdio: "ignore" });
    await eventually(() => bus.calls.filter((c) => c.method === "Notify").length > shownBefore, `the notice of ${name}`, 15_000);
    child.kill("SIGTERM");
    const lines = (await readFile(join(logsDir, "app.log"), "utf8")).split("\n");
    const detected = lines.findIndex((l) => l.includes(`mic_detected app_id=${name} `));
    const shown = lines.slice(detected).find((l) => l.includes("notification: show") && l.includes("source_type=mic_detected"));
    delays.push(at(shown) - at(lines[detected]));
    await new Promise((done) => setTimeout(done, 1_500));
  }
  delays.sort((a, b) => a - b);
  const figure = (q) => delays[Math.min(delays.length - 1, Math.floor(q * delays.length))].toFixed(2);
  console.log(JSON.stringify({ detections: count, median_ms: figure(0.5), p90_ms: figure(0.9), max_ms: delays.at(-1).toFixed(2), goal_ms: 50 }));
} finally {
  await session.close();
  await bus.stop();
  await pulse.stop();
  await rm(tools, { recursive: true, force: true });
}
