// Measures a sign-in's last leg: from the browser's request of the sign-in page (which tests/e2e/
// fake-cloud.mjs answers at once with its redirect to the loopback callback server) to the account
// shown in Settings > Account, over several sign-ins (signed out between them). The goal is under 500 ms.
//   node tests/e2e/bench/sign-in-callback.mjs [sign-ins]

import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startFakeCloud } from "../fake-cloud.mjs";
import { eventually, startWithConnectedPage, withRemoteHosts } from "../harness.mjs";

const count = Number(process.argv[2] ?? 10);
const cloud = await startFakeCloud();
const tools = await mkdtemp(join(tmpdir(), "brevanto-bench-sign-in-"));
await writeFile(join(tools, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(tools, "opened.log")}'\n`);
await chmod(join(tools, "xdg-open"), 0o755);
const session = await startWithConnectedPage(
  { PATH: `${tools}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: "" },
  { prepareHome: withRemoteHosts({ cloud_api_base: cloud.baseUrl, sign_in_base: cloud.baseUrl }) },
);
const opened = () => readFile(join(tools, "opened.log"), "utf8").then((text) => text.split("\n").filter(Boolean), () => []);
try {
  const { page } = session;
  await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Settings" }).click();
  await page.getByRole("tab", { name: "Account" }).click();
  const browserTab = await page.context().newPage();
  const times = [];
  for (let i = 0; i < count; i++) {
    await page.getByRole("button", { name: "Sign in" }).click();
    await eventually(async () => (await opened()).length === i + 1, "the sign-in page");
    const url = (await opened())[i];
    const account = page.getByText("ada@example.com");
    const start = performance.now();
    await browserTab.goto(url, { waitUntil: "commit" });
    await account.waitFor();
    times.push(performance.now() - start);
    await page.getByRole("button", { name: "Sign out" }).click();
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`sign-in callback to account shown over ${count}: median ${median.toFixed(0)} ms, max ${times.at(-1).toFixed(0)} ms (goal under 500 ms)`);
} finally {
  await session.close();
  await cloud.stop();
  await rm(tools, { recursive: true, force: true });
}
