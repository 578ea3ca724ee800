// The product's name as a user meets it, in Chromium against the real executable: every page and
// Settings tab, the sign-in callback page, a PDF export and a desktop notification say "Brevanto" and
// no earlier product name, and the pages speak of this desktop's things, not of macOS's or Windows'.
// Names others depend on (the corvane:// scheme, the `corvane` command) are not product names in prose
// and are left to the suites of their features. The PDF holds Chinese, Japanese, Korean and emoji
// text, printed in the system's fonts (pdffonts), and its first page is rendered for looking at.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { queueDialogAnswers } from "./dialog-answers.mjs";
import { eventually, invokeBinding, invokeInPage, photograph, screenshotPath, startWithConnectedPage } from "./harness.mjs";
import { startSessionBusWithNotifications } from "./session-bus.mjs";

// Earlier names of the product, as words of a text.
const OTHER_NAMES = /\b(Corvane|Velmor|Dalmeric)\b/i;
// Things of macOS and Windows that this desktop has not, or calls otherwise (the keyring, the tray).
const OTHER_SYSTEMS = /\b(dock|menu bar|keychain|Apple Silicon|macOS|Finder|System Settings|System Preferences|taskbar|Explorer)\b/i;
const SETTINGS_TABS = ["general", "transcription", "audio", "ai", "advanced"];
const ALL_SETTINGS_TABS = [
  "general", "transcription", "audio", "ai", "notifications", "detection", "dictation", "privacy", "account", "calendars", "tasks", "sync", "team", "advanced",
];
const CJK_EMOJI = "会议纪要 日本語のテキスト 한국어 회의 🎉😀";

describe("the product's name", () => {
  let bus;
  let session;

  before(async () => {
    bus = await startSessionBusWithNotifications();
    session = await startWithConnectedPage(bus.env);
  });

  after(async () => {
    await session?.close();
    await bus?.stop();
  });

  const shown = () => session.page.evaluate(() => `${document.title}\n${document.body.innerText}`);

  it("is Brevanto on every page and Settings tab", async () => {
    const { page, app } = session;
    const paths = ["/app", "/app/templates", "/app/search?q=plan", ...SETTINGS_TABS.map((tab) => `/app/settings?tab=${tab}`)];
    for (const path of paths) {
      await page.goto(new URL(path, app.origin).href);
      await page.getByText("Connected", { exact: true }).waitFor();
      // Each screen has settled once the status of its last request is shown; the Advanced tab tells
      // whether the command-line tool is there.
      if (path.endsWith("advanced")) await page.getByText("The CLI is not included in this build of Brevanto.").waitFor();
      const text = await shown();
      assert.equal(await page.title(), "Brevanto", path);
      assert.doesNotMatch(text, OTHER_NAMES, path);
    }
  });

  it("speaks of this desktop on every page and Settings tab, and offers no crash reports, which are not sent", async () => {
    const { page, app } = session;
    // With a provider chosen, the transcription tab shows where its key is kept.
    const loaded = (await invokeInPage(page, "plugin:settings|load")).resolved;
    const saved = await invokeInPage(page, "plugin:settings|save", { settings: { ...loaded, ai: { ...loaded.ai, current_stt_provider: "deepgram" } } });
    assert.deepEqual(saved, { resolved: null });
    const paths = [
      "/app", "/app/chat", "/app/calendar", "/app/tasks", "/app/templates", "/app/search?q=plan", "/app/onboarding",
      ...ALL_SETTINGS_TABS.map((tab) => `/app/settings?tab=${tab}`),
    ];
    for (const path of paths) {
      await page.goto(new URL(path, app.origin).href);
      if (path !== "/app/onboarding") await page.getByText("Connected", { exact: true }).waitFor();
      else await page.getByRole("heading").first().waitFor();
      if (path.endsWith("=transcription")) {
        await page.getByText("Deepgram API key").waitFor();
        await page.getByRole("group", { name: "Local speech models" }).locator(".muted[role=status]:not(:has-text('Looking'))").waitFor();
      }
      const text = await shown();
      assert.doesNotMatch(text, OTHER_SYSTEMS, path);
      assert.doesNotMatch(text, /crash report/i, path);
    }
    await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
    await page.getByText("Brevanto for Linux has no local speech models: recordings are transcribed by the provider chosen above.").waitFor();
    await page.getByText("Kept in the desktop's keyring (or, where none runs, in a private file), never in the settings file.").waitFor();
    await photograph(page, "product-name/settings-transcription");
    await page.goto(new URL("/app/settings?tab=general", app.origin).href);
    await page.getByRole("switch", { name: "Show tray icon" }).waitFor();
    await photograph(page, "product-name/settings-general");
  });

  it("is Brevanto on the sign-in callback page", async () => {
    const { page } = session;
    const state = "product-name-state-0123456789abcdef";
    const port = (await invokeBinding(page, "deeplink2Commands", "startCallbackServer", "corvane", state, null)).resolved;
    assert.ok(Number.isInteger(port), String(port));
    const tab = await page.context().newPage();
    await tab.goto(`http://127.0.0.1:${port}/auth/callback?code=c&state=${state}`, { waitUntil: "commit" });
    await tab.locator("#open-app").waitFor();
    assert.equal(await tab.title(), "Brevanto");
    assert.equal(await tab.locator("#open-app").textContent(), "Open Brevanto");
    assert.doesNotMatch(await tab.evaluate(() => document.body.innerText), OTHER_NAMES);
    await tab.close();
  });

  it("is Brevanto in a PDF, which prints Chinese, Japanese, Korean and emoji in the system's fonts", async () => {
    const { page, app } = session;
    const folder = join(app.home, "Documents");
    await mkdir(folder, { recursive: true });
    const path = join(folder, "Scripts.pdf");
    const input = {
      enhancedMd: `## Decisions\n\n${CJK_EMOJI}`,
      transcript: { items: [{ speaker: "王芳", text: CJK_EMOJI }] },
      metadata: { title: "多言語の会議 회의", createdAt: "March 3, 2025", participants: ["王芳", "김민수"] },
    };
    // Where the user chose in the save dialog.
    await queueDialogAnswers(app, [path]);
    assert.deepEqual(await invokeInPage(page, "plugin:dialog|save", { options: {} }), { resolved: path });
    assert.deepEqual(await invokeInPage(page, "plugin:export|export", { path, input }), { resolved: path });
    const text = execFileSync("pdftotext", ["-raw", path, "-"], { encoding: "utf8" });
    assert.ok(text.includes("Exported from Brevanto"), text);
    assert.doesNotMatch(text, OTHER_NAMES);
    assert.ok(text.includes(CJK_EMOJI), text);
    const fonts = execFileSync("pdffonts", [path], { encoding: "utf8" });
    for (const face of ["Pretendard", "NotoSansCJK", "Symbola"]) assert.ok(fonts.includes(`+${face}`), `${face} in\n${fonts}`);
    // The title page and the summary, to look at.
    for (const [number, name] of [[1, "title-page"], [2, "summary"]]) {
      const picture = await screenshotPath(`product-name/pdf-${name}`);
      execFileSync("pdftoppm", ["-r", "80", "-png", "-f", String(number), "-l", String(number), "-singlefile", path, picture]);
    }
  });

  it("is Brevanto in a desktop notification", async () => {
    const notification = {
      key: "product-name",
      title: "Planning",
      message: "Starts in 5 minutes",
      timeout: { secs: 30, nanos: 0 },
      source: null,
      start_time: null,
      participants: null,
      event_details: null,
      action_label: null,
      action_variant: null,
      options: null,
      footer: null,
      icon: null,
    };
    assert.deepEqual(await invokeBinding(session.page, "notificationCommands", "showNotification", notification), { resolved: null });
    const call = await eventually(() => bus.calls.find((c) => c.method === "Notify"), "the server's Notify call");
    assert.equal(call.app, "Brevanto");
    assert.ok(call.actions.includes("Open Brevanto"), JSON.stringify(call.actions));
    assert.doesNotMatch(JSON.stringify(call), OTHER_NAMES);
  });
});
