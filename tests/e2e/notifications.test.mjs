// The app's notifications in Chromium, against the real executable and a fake notification server on a
// private session bus: the front end shows one through the generated bindings, the server receives it
// with its actions, and the user's pick on the server comes back to the page as "notification-event"
// with the notification's source; a repeat within a minute is not shown again. Generated notes are
// announced ("Notes ready") unless the window shows their session's page, where the user watched them come.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startFakeLlm } from "./fake-llm.mjs";
import { eventually, invokeBinding, startBrevanto, startWithConnectedPage, watchErrors, withSettings } from "./harness.mjs";
import { openPlainTab } from "./plain-tab.mjs";
import { startSessionBusWithNotifications } from "./session-bus.mjs";

describe("notifications", () => {
  let bus;
  let app;
  let page;
  let close;
  const pageErrors = [];

  before(async () => {
    bus = await startSessionBusWithNotifications();
    ({ app, page, close } = await startWithConnectedPage(bus.env));
    watchErrors(page, pageErrors);
    await page.evaluate(async () => {
      const bindings = await import("/assets/bindings.js");
      window.notificationEvents = [];
      await bindings.notificationEvents.notificationEvent((event) => window.notificationEvents.push(event.payload));
    });
  });

  after(async () => {
    await close?.();
    await bus?.stop();
  });

  const notification = {
    key: "meeting-e1",
    title: "Planning <b>soon</b>",
    message: "Starts in 5 minutes",
    timeout: { secs: 30, nanos: 0 },
    source: { type: "calendar_event", event_id: "e1" },
    start_time: null,
    participants: null,
    event_details: null,
    action_label: null,
    action_variant: null,
    options: ["Record", "Ignore"],
    footer: null,
    icon: null,
  };

  it("shows a notification on the desktop's server and reports the user's pick with its source", async () => {
    assert.deepEqual(await invokeBinding(page, "notificationCommands", "showNotification", notification), { resolved: null });
    await eventually(() => bus.calls.some((c) => c.method === "Notify"), "the server's Notify call");
    const shown = bus.calls.find((c) => c.method === "Notify");
    assert.equal(shown.summary, "Planning <b>soon</b>");
    assert.equal(shown.body, "Starts in 5 minutes");
    assert.equal(shown.expire, 30_000);
    assert.deepEqual(shown.actions, ["default", "Open Brevanto", "option-0", "Record", "option-1", "Ignore", "option-2", "Create New Note..."]);

    // Shown again within the minute: resolved, not shown.
    assert.deepEqual(await invokeBinding(page, "notificationCommands", "showNotification", notification), { resolved: null });

    bus.action(shown.id, "option-0");
    await eventually(async () => (await page.evaluate(() => window.notificationEvents.length)) > 0, "the notification event");
    const events = await page.evaluate(() => window.notificationEvents);
    assert.deepEqual(events, [
      { type: "notification_option_selected", key: "meeting-e1", source: { type: "calendar_event", event_id: "e1" }, selected_index: 0 },
    ]);
    assert.equal(bus.calls.filter((c) => c.method === "Notify").length, 1);

    // A dismissal on the server: the context was taken by the pick, so no source.
    assert.deepEqual(await invokeBinding(page, "notificationCommands", "showNotification", { ...notification, key: "other", options: null }), { resolved: null });
    await eventually(() => bus.calls.filter((c) => c.method === "Notify").length === 2, "the second notification");
    const second = bus.calls.filter((c) => c.method === "Notify")[1];
    assert.deepEqual(second.actions, ["default", "Open Brevanto", "accept", "Open Brevanto"]);
    bus.closed(second.id, 2);
    await eventually(async () => (await page.evaluate(() => window.notificationEvents.length)) > 1, "the dismissal");
    assert.deepEqual((await page.evaluate(() => window.notificationEvents))[1], {
      type: "notification_dismiss",
      key: "other",
      source: { type: "calendar_event", event_id: "e1" },
    });
    assert.deepEqual(await invokeBinding(page, "notificationCommands", "clearNotifications"), { resolved: null });
    assert.deepEqual(pageErrors, []);
  });
});

describe("the notes ready notice", () => {
  let bus;
  let llm;
  let app;
  let tab;
  const sessionId = "notes-notice-1";
  const notesReady = () => bus.calls.filter((c) => c.method === "Notify" && c.summary === "Notes ready");
  const headingShown = (text) =>
    tab.until(`[...document.querySelectorAll("h1, h2, h3")].some((h) => h.textContent.trim() === ${JSON.stringify(text)})`, `the heading "${text}"`);

  before(async () => {
    bus = await startSessionBusWithNotifications();
    llm = await startFakeLlm();
    // The model's address is the user's own, in settings.json before the start.
    const ai = { current_llm_provider: "openai", current_llm_model: "fake-large", llm_base_urls: { openai: llm.url } };
    app = await startBrevanto(bus.env, { prepareHome: withSettings({ ai }) });
    // A tab that hides as a user's does when another is brought to the front (Playwright's never does).
    tab = await openPlainTab(app.url);
    await tab.until(`document.querySelector(".status")?.dataset.state === "connected"`, "the connected page");
    await tab.invoke("plugin:store2|set_secret", { scope: "llm", key: "openai", value: "sk-e2e-notes-notice" });
    const words = [{ id: "w1", text: "We ship on Friday.", start_ms: 0, end_ms: 900, channel: 0 }];
    for (const [sql, params] of [
      ["INSERT INTO sessions (id, title, started_at) VALUES (?, 'Launch review', '2026-03-02T10:00:00Z')", [sessionId]],
      ["INSERT INTO transcripts (id, session_id, provider, model, started_at_ms, words_json) VALUES ('nn-tr', ?, 'deepgram', 'nova-3', 0, ?)", [sessionId, JSON.stringify(words)]],
    ])
      assert.ok(!("refused" in (await tab.invoke("plugin:db|execute", { sql, params }))), sql);
  });

  after(async () => {
    await tab?.close();
    await app?.stop();
    await llm?.close();
    await bus?.stop();
  });

  it("says nothing to the user watching the notes come on their session's page, and tells one who is not", async () => {
    await tab.navigate(new URL(`/app/session/${sessionId}`, app.origin).href);
    llm.script({ chunks: ["# Decisions\n", "- Ship on Friday\n"] });
    await tab.clickButton("Generate notes");
    await tab.until(`document.querySelector('[role="tab"][aria-selected="true"]')?.textContent.trim() === "Summary"`, "the Summary tab selected");
    await headingShown("Decisions");
    await tab.until(`document.body.innerText.includes("Ship on Friday")`, "the first notes");

    // Generated again under a new title (so that the server's repeat within a minute is no repeat), and
    // while the answer comes the user turns to another tab: those notes are announced, and only they.
    const renamed = await tab.invoke("plugin:db|execute", { sql: "UPDATE sessions SET title = 'Launch review, again' WHERE id = ?", params: [sessionId] });
    assert.ok(!("refused" in renamed));
    let answerRest;
    llm.script({ chunks: ["# Decisions\n", "- Ship on Monday\n"], holdUntil: new Promise((done) => (answerRest = done)) });
    const asked = llm.prompts().length;
    await tab.clickButton("Generate notes");
    await eventually(() => llm.prompts().length > asked, "the second notes' request");
    assert.equal(await tab.evaluate("document.visibilityState"), "visible");
    await tab.behindAnotherTab();
    await tab.until(`document.visibilityState === "hidden"`, "the page hidden behind the other tab");
    answerRest();
    await eventually(() => notesReady().length > 0, "the notes ready notice");
    assert.deepEqual(
      notesReady().map((c) => c.body),
      ["The notes of “Launch review, again” are ready."],
    );
    assert.deepEqual(tab.errors, []);
  });
});
