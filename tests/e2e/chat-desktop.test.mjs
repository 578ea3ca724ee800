// The chat in the executable's GTK window on a private X server (the test runs under xvfb-run): a
// question on the session page's chat panel answered by tests/e2e/fake-llm.mjs after a tool round, the
// tool's line, the answer and its "Propose as the meeting's note" in the window (the streamed answer never
// giving way to "This answer was interrupted." as it ends); then the chat page.
// Both photographed (`desktop/chat-*`); app.log holds no page error, no key and no meeting text.

import assert from "node:assert/strict";
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, photographWindow, windowControls } from "./harness.mjs";
import { startFakeLlm } from "./fake-llm.mjs";

const SESSION = "c7a10000-0000-4000-8000-0000000000d1";

/** Polls `probe` until it holds, however long a loaded machine takes: the suite's time bounds it. */
const until = (probe, what) => eventually(probe, what, Infinity);

describe("the chat in the desktop window", () => {
  let app;
  let driver;
  let close;
  let llm;

  before(async () => {
    llm = await startFakeLlm();
    ({ app, session: driver, close } = await openDesktopSession({}, {
      prepareHome: async (home) => {
        await mkdir(join(home, "data", "brevanto"), { recursive: true });
        await writeFile(join(home, "data", "brevanto", "settings.json"), JSON.stringify({
          ai: { current_llm_provider: "openai", current_llm_model: "fake-large", llm_base_urls: { openai: llm.url } },
        }));
      },
    }));
    await until(() => driver.execute("return document.querySelector('.status')?.textContent?.includes('Connected') ?? false;"), "connected");
  });

  after(async () => {
    await close?.();
    await llm?.close();
  });

  const invoke = (cmd, args = {}) =>
    driver.executeAsync(`const bridge = await import("/assets/bridge.js"); return await bridge.invoke(arguments[0], arguments[1]);`, cmd, args);
  const visible = (text) => driver.execute("return document.body.innerText.includes(arguments[0]);", text);
  /** Waits until the chat panel shows `text`; an error it shows instead fails at once with its sentence. */
  const panelShows = async (text) => {
    const shown = await until(
      () =>
        driver.execute(
          `const panel = document.querySelector(".session-chat");
           const alerts = [...(panel?.querySelectorAll("[role=alert]") ?? [])].map((alert) => alert.innerText);
           if (panel?.innerText.includes(arguments[0])) return { text: true };
           return alerts.length > 0 ? { alerts } : null;`,
          text,
        ),
      `"${text}" in the chat panel`,
    );
    assert.deepEqual(shown, { text: true }, `instead of "${text}"`);
  };
  const { button, press } = windowControls(() => driver);

  it("answers on the session page's panel after a tool round, and lists the conversation on the chat page", async () => {
    await invoke("plugin:store2|set_secret", { scope: "llm", key: "openai", value: "sk-desktop-chat" });
    await invoke("plugin:db|execute", { sql: "INSERT INTO sessions (id, title, started_at) VALUES (?, 'Quarterly planning', '2026-03-05T10:00:00Z')", params: [SESSION] });
    await invoke("plugin:db|execute", {
      sql: "INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES ('desk-note', ?, 'note', 'markdown', 'Budget draft')",
      params: [SESSION],
    });
    await driver.navigate(`${DESKTOP_ORIGIN}/app/session/${SESSION}`);
    llm.script(
      { toolCalls: [{ id: "call_1", name: "list_meetings", arguments: { query: "planning" } }] },
      { chunks: ["A tidier note:\n\n", "```markdown\n# Budget\n\n- Q2 draft\n```\n"] },
    );
    const box = await until(() => driver.execute("return document.querySelector('.session-chat textarea');"), "the chat box");
    await driver.execute("arguments[0].scrollIntoView({ block: 'center' });", box);
    // Whatever the panel shows between the streamed answer and the stored one is recorded.
    await driver.execute(`const panel = document.querySelector(".session-chat");
      window.e2eInterruptedShown = false;
      const look = () => (window.e2eInterruptedShown ||= panel.textContent.includes("This answer was interrupted."));
      new MutationObserver(look).observe(panel, { childList: true, subtree: true, characterData: true });`);
    await driver.type(box, "Tidy the note");
    await press("Send");
    await panelShows('Looked up 1 meeting matching "planning"');
    // The answer's block offers its proposal once the answer has ended; the streamed words stayed until
    // the stored answer took their place, never "interrupted" meanwhile.
    await panelShows("Propose as the meeting's note");
    assert.equal(await driver.execute("return window.e2eInterruptedShown;"), false);
    await button("Propose as the meeting's note");
    await driver.execute("document.querySelector('.session-chat').scrollIntoView({ block: 'start' });");
    await photographWindow(driver, "desktop/chat-session-panel");

    await driver.navigate(`${DESKTOP_ORIGIN}/app/chat`);
    await until(() => visible("Tidy the note"), "the conversation in the list");
    await photographWindow(driver, "desktop/chat-page");

    const logsDir = await invoke("plugin:tracing|logs_dir");
    // A clean exit writes everything queued for app.log.
    app.child.kill("SIGTERM");
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    const log = await readFile(join(logsDir, "app.log"), "utf8");
    assert.deepEqual(log.split("\n").filter((line) => / ERROR corvane\.webview\.console: /.test(line)), []);
    for (const text of ["sk-desktop-chat", "Budget draft", "Tidy the note"]) assert.equal(log.includes(text), false, `"${text}" in app.log`);
  });
});
