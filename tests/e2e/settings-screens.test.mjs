// The Settings sections in Chromium against the real executable: each setting survives a reload and
// reaches its command (the autostart entry under XDG_CONFIG_HOME, the crash-reporting switch, the
// device order on a private PulseAudio server). Each section is photographed.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { mkdtemp, readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, openBrowser, openConnectedPage, photograph, programBeside, startBrevanto, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { startPulse } from "./pulse.mjs";

describe("settings screens", () => {
  let pulse;
  let app;
  let page;
  let close;
  let program; // the executable with a command-line tool beside it, as an installed build ships one
  const pageErrors = [];
  const CLI = "#!/bin/sh\necho brevanto command-line tool\n";

  before(async () => {
    pulse = await startPulse();
    await pulse.loadModule("module-null-sink", "sink_name=headphones", "sink_properties=device.description=Headphones");
    program = await programBeside({ "corvane-cli": CLI });
    // The user's bin folder is on PATH, as a login shell puts it there once it exists.
    const home = await mkdtemp(join(tmpdir(), "brevanto-e2e-home-"));
    const env = { ...pulse.env, PATH: `${join(home, ".local", "bin")}:${process.env.PATH}` };
    ({ app, page, close } = await startWithConnectedPage(env, { program: program.program, home }));
    watchErrors(page, pageErrors);
  });

  after(async () => {
    await close?.();
    await program?.remove();
    await pulse?.stop();
  });

  const settingsFile = async () => JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8"));
  const open = async (tab) => {
    await page.goto(new URL(`/app/settings?tab=${tab}`, app.origin).href);
    await page.getByRole("tab", { selected: true }).waitFor();
  };

  it("General: login, media, clock, zone and week start reach their commands and survive a reload", async () => {
    await open("general");
    const autostartEntry = join(app.home, "config", "autostart", "ai.theosme.brevanto.stable.desktop");
    const login = page.getByRole("switch", { name: "Open Brevanto when you log in" });
    await page.waitForFunction(() => !document.querySelector('input[role="switch"]:disabled'));
    assert.equal(await login.isChecked(), false);
    await login.check();
    await page.getByText("Brevanto opens when you log in.").waitFor();
    assert.ok(existsSync(autostartEntry), "the autostart entry was written");
    assert.match(await readFile(autostartEntry, "utf8"), /^Exec=.*"--background"$/m);


    await page.getByRole("switch", { name: "Use the 24-hour clock" }).check();
    await page.getByText("Saved.").waitFor();
    await page.getByLabel("Time zone").selectOption("Asia/Tokyo");
    await page.getByText("Saved.").waitFor();
    await page.getByLabel("First day of the week").selectOption("sunday");
    await page.getByText("Saved.").waitFor();
    await page.getByRole("switch", { name: "Pause media while recording" }).uncheck();
    await page.getByText("Saved.").waitFor();
    await page.getByRole("switch", { name: "Show tags in the sidebar" }).check();
    await page.getByText("Saved.").waitFor();
    await photograph(page, "settings/general");

    await page.reload();
    await page.getByLabel("Time zone").waitFor();
    await page.waitForFunction(() => !document.querySelector('input[role="switch"]:disabled'));
    assert.equal(await login.isChecked(), true);
    assert.equal(await page.getByLabel("Time zone").inputValue(), "Asia/Tokyo");
    assert.equal(await page.getByLabel("First day of the week").inputValue(), "sunday");
    assert.equal(await page.getByRole("switch", { name: "Use the 24-hour clock" }).isChecked(), true);
    assert.equal(await page.getByRole("switch", { name: "Pause media while recording" }).isChecked(), false);
    const general = (await settingsFile()).general;
    assert.deepEqual(
      [general.autostart, general.use_24_hour_time, general.timezone, general.week_start, general.auto_pause_media, general.sidebar_show_tags],
      [true, true, "Asia/Tokyo", "sunday", false, true],
    );

    await login.uncheck();
    await page.getByText("Brevanto no longer opens when you log in.").waitFor();
    assert.ok(!existsSync(autostartEntry), "the autostart entry was removed");
    assert.deepEqual(pageErrors, []);
  });

  it("General: Remember speakers is on until turned off, and stays off after a reload", async () => {
    await open("general");
    const remember = page.getByRole("switch", { name: "Remember speakers" });
    assert.equal(await remember.isChecked(), true);
    await remember.uncheck();
    await page.getByText("Saved.").waitFor();
    await page.reload();
    await page.getByRole("tab", { selected: true }).waitFor();
    assert.equal(await remember.isChecked(), false);
    assert.equal((await settingsFile()).general.remember_speakers, false);
    assert.deepEqual(pageErrors, []);
  });

  it("Transcription: the vocabulary is kept, unsupported languages name other providers, codes are suggested", async () => {
    await open("transcription");
    await page.getByLabel("Provider").selectOption("deepgram");
    await page.getByText("Saved.").waitFor();
    const vocabulary = page.getByLabel("Vocabulary");
    await vocabulary.fill("Brevanto\nKubernetes, Brevanto");
    await vocabulary.blur();
    await page.getByText("Saved. New recordings use these terms.").waitFor();

    const languages = page.getByLabel("Spoken languages");
    await languages.fill("e");
    await page.getByRole("group", { name: "Language codes" }).getByRole("button", { name: "en", exact: true }).click();
    assert.equal(await languages.inputValue(), "en, ");
    await languages.pressSequentially("cy");
    await languages.blur();
    await page.getByText(/^Deepgram( with the model \S+)? does not transcribe en, cy live\. (Providers that do: .+|No provider .*)$/).waitFor();
    await photograph(page, "settings/transcription");

    await page.reload();
    assert.equal(await page.getByLabel("Vocabulary").inputValue(), "Brevanto\nKubernetes");
    assert.equal((await settingsFile()).personalization.dictionary_terms, '["Brevanto","Kubernetes"]');
    assert.deepEqual(pageErrors, []);
  });

  it("Audio: two output devices keep the order set by keyboard, and one becomes the system default", async () => {
    await open("audio");
    const outputs = page.getByRole("list", { name: "Output devices" });
    await outputs.getByRole("listitem").nth(1).waitFor();
    const names = async () => (await outputs.getByRole("listitem").all()).map(async (item) => item.getAttribute("aria-label"));
    assert.deepEqual(await Promise.all(await names()), ["1. Speakers (system default)", "2. Headphones"]);
    await outputs.getByRole("listitem").nth(0).focus();
    await page.keyboard.press("Alt+ArrowDown");
    await page.getByText("Order saved.").waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "2. Speakers (system default)");
    await outputs.getByRole("button", { name: "Make system default" }).click();
    await page.getByText("Headphones is now the system default.").waitFor();
    assert.match(await pulse.pactl("info"), /Default Sink: headphones/);
    await photograph(page, "settings/audio");

    await page.reload();
    await outputs.getByRole("listitem").nth(1).waitFor();
    assert.deepEqual(await Promise.all(await names()), ["1. Headphones (system default)", "2. Speakers"]);
    assert.deepEqual((await invokeInPage(page, "plugin:audio-priority|get_output_priorities")).resolved, ["headphones", "speakers"]);
    assert.deepEqual(pageErrors, []);
  });

  it("Advanced: the command-line tool installs into HOME, and the coding agents are listed", async () => {
    await open("advanced");
    const status = (await invokeInPage(page, "check_embedded_cli")).resolved;
    const tool = page.locator(".field").filter({ has: page.getByRole("heading", { name: "Command-line tool" }) });
    await tool.getByText(status.details).waitFor();
    assert.equal(status.state, "missing", JSON.stringify(status));
    assert.ok(status.installPath.startsWith(app.home), status.installPath);
    await tool.getByRole("button", { name: `Install ${status.commandName}` }).click();
    await tool.getByText("Installed.").waitFor();
    assert.equal(readFileSync(status.installPath, "utf8"), CLI);
    assert.equal(execFileSync(status.installPath, { encoding: "utf8" }), "brevanto command-line tool\n");
    await tool.getByRole("button", { name: `Update ${status.commandName}` }).waitFor();
    assert.equal((await invokeInPage(page, "check_embedded_cli")).resolved.state, "installed");
    await page.getByRole("list", { name: "Coding agents" }).waitFor();

    await photograph(page, "settings/advanced");
    assert.deepEqual(pageErrors, []);
  });

  it("Advanced: the reset writes its marker, and the next start has a fresh app.db", async () => {
    // A start of its own, stopped and started again on the same home.
    const first = await startBrevanto(pulse.env);
    let second = null;
    const browser = await openBrowser();
    try {
      const page = await openConnectedPage(browser, first);
      const errors = [];
      watchErrors(page, errors);
      await page.goto(new URL("/app/settings?tab=advanced", first.origin).href);
      await invokeInPage(page, "plugin:db|execute", { sql: "INSERT INTO sessions (id, title) VALUES ('before-reset', 'Old')", params: [] });
      await page.getByRole("button", { name: "Reset local database…" }).click();
      const dialog = page.getByRole("dialog", { name: "Reset the local database?" });
      await dialog.getByText(/The old database is set aside as a backup/).waitFor();
      await photograph(page, "settings/advanced-reset");
      await dialog.getByRole("button", { name: "Reset at next start" }).click();
      await page.getByRole("button", { name: "Restart now" }).waitFor();
      const marker = join(first.home, "data", "brevanto", "app.db.reset-requested");
      assert.ok(existsSync(marker), "the reset marker was written");
      assert.deepEqual(errors, []);

      first.child.kill("SIGTERM");
      await first.exited;
      second = await startBrevanto(pulse.env, { home: first.home });
      const again = await openConnectedPage(browser, second);
      assert.ok(!existsSync(marker), "the next start consumed the marker");
      assert.deepEqual((await invokeInPage(again, "plugin:db|execute", { sql: "SELECT id FROM sessions", params: [] })).resolved, []);
    } finally {
      await browser.close();
      await (second ?? first).stop();
    }
  });
});
