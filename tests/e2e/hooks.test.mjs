// The user's hooks around listening, against the real executable on a private PulseAudio server and the
// fake live provider: settings.json lists a command for each event, a meeting recorded from the page runs
// the one before listening starts (with the session's folder and the app's identifier as arguments) and
// the one after it stops; a page's save cannot plant a hook of its own.

import assert from "node:assert/strict";
import { chmod, mkdir, mkdtemp, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { results, startFakeProvider } from "./fake-provider.mjs";
import { eventually, invokeInPage, newSessionInPage, openBrowser, openConnectedPage, photograph, startBrevanto, watchErrors } from "./harness.mjs";
import { changedEntries, homeListing } from "./home-listing.mjs";
import { startPulse } from "./pulse.mjs";

const AUDIO_LIMIT_MS = 20_000;
const KEY = "e2e-hooks-key-7340";

/** The arguments a hook was started with, as the recording script wrote them (NUL-separated). */
async function recordedArgs(file) {
  const text = await readFile(file, "utf8").catch(() => null);
  return text === null ? null : text.split("\0").slice(0, -1);
}

describe("hooks around listening", () => {
  let pulse;
  let provider;
  let app;
  let browser;
  let page;
  let scripts; // the hooks' folder, outside the app's home
  const pageErrors = [];
  let hooks;

  before(async () => {
    scripts = await mkdtemp(join(tmpdir(), "brevanto-e2e-hooks-"));
    // `record <name> args...` writes the arguments after its own first one into <name>.args.
    const record = join(scripts, "record");
    await writeFile(record, '#!/bin/sh\nout="$(dirname "$0")/$1.args"\nshift\nprintf \'%s\\0\' "$@" > "$out"\n');
    await chmod(record, 0o755);
    hooks = {
      version: 0,
      on: {
        beforeListeningStarted: [{ command: `${record} before` }],
        afterListeningStopped: [{ command: `${record} after` }],
      },
    };
    pulse = await startPulse();
    await pulse.addMicrophone();
    provider = await startFakeProvider();
    app = await startBrevanto(pulse.env, {
      prepareHome: async (home) => {
        await mkdir(join(home, "data", "brevanto"), { recursive: true });
        const settings = {
          hooks,
          ai: { current_stt_provider: "deepgram", stt_base_urls: { deepgram: provider.baseUrl } },
          general: { microphone_device: "Microphone" },
        };
        await writeFile(join(home, "data", "brevanto", "settings.json"), JSON.stringify(settings));
      },
    });
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await provider?.close();
    await pulse?.stop();
    if (scripts) await rm(scripts, { recursive: true, force: true });
  });

  const vault = () => join(app.home, "data", "brevanto");
  const storedSettings = async () => JSON.parse(await readFile(join(vault(), "settings.json"), "utf8"));

  it("runs the hook before listening starts and the one after it stops, with the session's folder", async () => {
    await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
    await page.getByLabel("Deepgram API key").fill(KEY);
    await page.getByRole("button", { name: "Save key" }).click();
    await page.getByText(/^Deepgram key saved in /).waitFor();

    const sessionId = await newSessionInPage(page, app, "Hooked meeting");
    await page.getByRole("button", { name: "Record", exact: true }).click();
    await page.getByRole("button", { name: "Stop" }).waitFor();
    const beforeArgs = await eventually(() => recordedArgs(join(scripts, "before.args")), "the hook before listening");
    assert.deepEqual(beforeArgs, ["--resource-dir", join(vault(), "sessions", sessionId), "--app-dalmeric", "ai.theosme.brevanto.stable"]);
    const connection = await eventually(() => provider.connections.find((c) => c.binaryBytes > 0), "audio at the provider", AUDIO_LIMIT_MS);
    assert.equal(await recordedArgs(join(scripts, "after.args")), null);
    provider.sendText(connection, results(["Hooks", "ran."], 0, 0.5));
    await page.locator(".transcript").getByText("Hooks ran.").waitFor();
    await photograph(page, "hooks/session-recording");

    await page.getByRole("button", { name: "Stop" }).click();
    await eventually(() => connection.texts.some((text) => text.includes("Finalize")), "the end-of-audio request", AUDIO_LIMIT_MS);
    provider.sendText(connection, results(["Done."], 1, 3, true));
    await page.getByRole("button", { name: "Record", exact: true }).waitFor();
    const afterArgs = await eventually(() => recordedArgs(join(scripts, "after.args")), "the hook after listening");
    assert.deepEqual(afterArgs, ["--resource-dir", join(vault(), "sessions", sessionId), "--app-dalmeric", "ai.theosme.brevanto.stable"]);
    await page.getByText("Not recording").waitFor();
    await photograph(page, "hooks/session-recorded");
    assert.deepEqual(pageErrors, []);
  });

  it("keeps the stored hooks whatever a page saves, and runs only those", async () => {
    const planted = join(scripts, "planted");
    const hostile = { version: 0, on: { beforeListeningStarted: [{ command: `touch ${planted}` }] } };
    const listing = await homeListing(app.home);
    for (const settings of [{ hooks: hostile }, { hooks: null, general: { microphone_device: "Microphone" } }]) {
      assert.deepEqual(await invokeInPage(page, "plugin:settings|save", { settings }), { resolved: null });
      assert.deepEqual((await storedSettings()).hooks, hooks);
    }
    // Nothing but settings.json itself (written again, its hooks as they were) changed in the home.
    const changed = changedEntries(listing, await homeListing(app.home));
    assert.ok(changed.every((entry) => entry === "~ data/brevanto/settings.json"), changed.join("\n"));

    const event = { beforeListeningStarted: { args: { resource_dir: "/x y", app_dalmeric: "-n $HOME", app_meeting: "" } } };
    const answer = await invokeInPage(page, "plugin:hooks|run_event_hooks", { event });
    assert.deepEqual(answer, {
      resolved: [{ command: `${join(scripts, "record")} before`, success: true, exit_code: 0, stdout: "", stderr: "" }],
    });
    assert.deepEqual(await recordedArgs(join(scripts, "before.args")), ["--resource-dir", "/x y", "--app-dalmeric", "-n $HOME", "--app-meeting", ""]);
    await assert.rejects(stat(planted));
    assert.deepEqual(await invokeInPage(page, "plugin:hooks|run_event_hooks", { event: "beforeListeningStarted" }), {
      connectionError: false,
      refused: "invalid args `event` for command `run_event_hooks`: invalid type: unit variant, expected newtype variant",
    });
  });
});
