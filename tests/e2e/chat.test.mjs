// The chat in Chromium against the real executable and tests/e2e/fake-llm.mjs: the session page's chat
// panel with scripted tool calls read from app.db, a proposal from an answer applied through the
// session's proposals, the chat page with a search round, rename and delete, a hostile answer, a
// locked meeting, Stop, and Bedrock's toolConfig/toolUse form. Screens photographed light and dark,
// narrow and wide (`chat/`).

import assert from "node:assert/strict";
import { mkdtemp, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, foundIn, invokeInPage, photograph, rows, saveSettingsAsUser, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { startFakeLlm } from "./fake-llm.mjs";
import { startFakeProvider } from "./fake-provider.mjs";
import { startPulse } from "./pulse.mjs";

describe("chat", () => {
  let app;
  let page;
  let close;
  let llm;
  let pulse;
  let stt;
  let appTmp;
  const pageErrors = [];
  const consoleLines = [];
  const key = "sk-e2e-chat-secret-8812";
  const db = async (sql, params = []) => {
    const answer = await invokeInPage(page, "plugin:db|execute", { sql, params });
    assert.ok(!("refused" in answer), `${sql}: ${JSON.stringify(answer)}`);
    return answer.resolved;
  };
  const saveSettings = async (sections) => {
    const loaded = (await invokeInPage(page, "plugin:settings|load")).resolved;
    const merged = { ...loaded };
    for (const [name, section] of Object.entries(sections)) merged[name] = { ...(loaded[name] ?? {}), ...section };
    await saveSettingsAsUser(page, app, merged);
  };
  const words = (text, channel = 0) => text.split(" ").map((word, i) => ({ id: `w${channel}-${i}`, text: word, start_ms: i * 400, end_ms: i * 400 + 300, channel }));
  const chatPrompts = () => llm.prompts().filter((request) => request.url.endsWith("/chat/completions") || request.url.endsWith("/converse"));
  const ask = async (scope, question) => {
    await scope.getByRole("textbox", { name: "Message" }).fill(question);
    await scope.getByRole("button", { name: "Send" }).click();
  };
  /** Waits until `scope` shows `text` (a model's answer, say), however long a loaded machine takes: no
   * limit of its own, the suite's time bounds it. An error shown in `scope` instead fails at once. */
  const shown = async (scope, text, options = {}) => {
    const wanted = scope.getByText(text, options).first();
    const alerts = scope.getByRole("alert");
    // Polled, not raced: the answer's element is drawn anew as its stream ends and the stored row takes
    // its place, so a check right after a wait can fall between the two.
    await eventually(async () => {
      if (await wanted.isVisible()) return true;
      const errors = (await alerts.allInnerTexts()).map((line) => line.trim()).filter(Boolean);
      if (errors.length > 0) assert.fail(`instead of "${text}": ${errors.join(" / ")}`);
      return false;
    }, `"${text}" shown`, Infinity);
  };
  /** Polls `probe` until it holds, with no limit of its own either. */
  const until = (probe, what) => eventually(probe, what, Infinity);

  before(async () => {
    llm = await startFakeLlm();
    pulse = await startPulse();
    await pulse.addMicrophone();
    stt = await startFakeProvider();
    // The dictation's recordings are made here, so that the test sees them go.
    appTmp = await mkdtemp(join(tmpdir(), "brevanto-e2e-chat-tmp-"));
    ({ app, page, close } = await startWithConnectedPage({ ...pulse.env, TMPDIR: appTmp }));
    // Every wait on the page lasts until the page shows what it waits for (the suite's time bounds them).
    page.setDefaultTimeout(0);
    watchErrors(page, pageErrors);
    page.on("console", (message) => consoleLines.push(message.text()));
    await saveSettings({ ai: { current_llm_provider: "openai", current_llm_model: "fake-large", llm_base_urls: { openai: llm.url } } });
    await invokeInPage(page, "plugin:store2|set_secret", { scope: "llm", key: "openai", value: key });
    const note = { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Mobile release draft" }] }] };
    await db("INSERT INTO folders (id, path, instructions) VALUES ('f-work', 'Work', 'Always name the owner of each task.')");
    await db("INSERT INTO sessions (id, title, started_at, folder_path) VALUES ('c7a10000-0000-4000-8000-000000000001', 'Roadmap planning', '2026-03-02T10:00:00Z', 'Work')");
    await db("INSERT INTO transcripts (id, session_id, provider, model, started_at_ms, words_json) VALUES ('chat-t1', 'c7a10000-0000-4000-8000-000000000001', 'deepgram', 'nova-3', 0, ?)", [
      JSON.stringify(words("We agreed to ship the mobile release in March")),
    ]);
    await db("INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES ('chat-note', 'c7a10000-0000-4000-8000-000000000001', 'note', 'prosemirror_json', ?)", [JSON.stringify(note)]);
    await db("INSERT INTO humans (id, name, job_title) VALUES ('h-ines', 'Ines', 'Designer')");
    await db("INSERT INTO session_participants (id, session_id, human_id, display_name) VALUES ('cp1', 'c7a10000-0000-4000-8000-000000000001', 'h-ines', 'Ines')");
    await db("INSERT INTO sessions (id, title, started_at) VALUES ('c7a10000-0000-4000-8000-000000000002', 'Garden club', '2026-02-01T09:00:00Z')");
    await db("INSERT INTO transcripts (id, session_id, provider, model, started_at_ms, words_json) VALUES ('chat-t2', 'c7a10000-0000-4000-8000-000000000002', 'deepgram', 'nova-3', 0, ?)", [
      JSON.stringify(words("The zucchini harvest was huge this year")),
    ]);
    await db("INSERT INTO sessions (id, title, started_at, locked) VALUES ('c7a10000-0000-4000-8000-000000000003', 'Salary review', '2026-01-05T09:00:00Z', 1)");
    await db("INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES ('c7a10000-0000-4000-8000-000000000003-note', 'c7a10000-0000-4000-8000-000000000003', 'note', 'markdown', 'Confidential raise figures')");
  });

  after(async () => {
    await close?.();
    await llm?.close();
    await stt?.close();
    await pulse?.stop();
    if (appTmp) await rm(appTmp, { recursive: true, force: true });
  });

  it("answers on the session page after looking up and opening meetings from app.db, and proposes a block that is then applied", async () => {
    await page.goto(new URL("/app/session/c7a10000-0000-4000-8000-000000000001", app.origin).href);
    const panel = page.locator(".session-chat");
    await panel.getByRole("textbox", { name: "Message" }).waitFor();
    llm.script(
      { toolCalls: [{ id: "call_list", name: "list_meetings", arguments: { query: "planning", limit: 5 } }] },
      { toolCalls: [{ id: "call_get", name: "get_meeting", arguments: { meeting_id: "c7a10000-0000-4000-8000-000000000001" } }] },
      { chunks: ["Here is a rewrite:\n\n", "```markdown\n# Mobile release\n\n- Ship in March (owner: Ines)\n```\n", "Shall I change more?"], delayMs: 300 },
    );
    const before = chatPrompts().length;
    // Whatever the panel shows between the streamed answer and the stored one is recorded.
    await panel.evaluate((box) => {
      window.e2eInterruptedShown = false;
      const look = () => (window.e2eInterruptedShown ||= box.textContent.includes("This answer was interrupted."));
      new MutationObserver(look).observe(box, { childList: true, subtree: true, characterData: true });
    });
    await ask(panel, "Rewrite the note with owners");
    await shown(panel, "Shall I change more?");
    // The streamed words stay until the stored answer takes their place: never "interrupted" meanwhile.
    await panel.getByRole("button", { name: "Propose as the meeting's note" }).waitFor();
    assert.equal(await page.evaluate(() => window.e2eInterruptedShown), false);
    await panel.getByText('Looked up 1 meeting matching "planning"').waitFor();
    await panel.getByText('Opened the meeting "Roadmap planning"').waitFor();

    const [first, second, third] = chatPrompts().slice(before).map((request) => request.json);
    assert.deepEqual(
      first.tools.map((tool) => tool.function.name),
      ["list_meetings", "get_meeting", "get_meeting_transcript", "get_recurring_meeting_history", "search_sessions"],
    );
    assert.equal(first.tool_choice, "auto");
    assert.match(first.messages[0].content, /^# General Instructions\n\nCurrent date: /);
    assert.ok(first.messages[0].content.endsWith("\n\n# Folder Instructions\n\nAlways name the owner of each task."));
    const opening = first.messages[1].content;
    assert.match(opening, /^<context>\n\nTitle: Roadmap planning\n\nDate: .+\n\nParticipants:\n\n- Ines \(Designer\)\n\nUser written note:\nMobile release draft\n\nFull Meeting Transcript:\n\n.+: We agreed to ship the mobile release in March\n<\/context>\n\nRewrite the note with owners$/);
    // The second request holds the list made from app.db; the third the meeting read from it.
    const listed = second.messages.find((message) => message.role === "tool");
    assert.equal(listed.tool_call_id, "call_list");
    assert.deepEqual(JSON.parse(listed.content).meetings.map((meeting) => meeting.id), ["c7a10000-0000-4000-8000-000000000001"]);
    assert.deepEqual(second.messages.find((message) => message.tool_calls)?.tool_calls[0].function, { name: "list_meetings", arguments: '{"query":"planning","limit":5}' });
    const opened = third.messages.filter((message) => message.role === "tool").at(-1);
    assert.equal(opened.tool_call_id, "call_get");
    const meeting = JSON.parse(opened.content);
    assert.equal(meeting.title, "Roadmap planning");
    assert.equal(meeting.note.markdown, "Mobile release draft");

    await until(() => rows(app, "SELECT 1 FROM chat_messages WHERE status = 'streaming'").length === 0, "the answer stored");
    const stored = rows(app, "SELECT m.role, m.status, m.parts_json FROM chat_messages m JOIN entity_mentions e ON e.source_id = m.chat_group_id WHERE e.target_id = 'c7a10000-0000-4000-8000-000000000001' AND e.source_type = 'chat_group' ORDER BY m.created_at, m.rowid");
    assert.deepEqual(stored.map((row) => `${row.role}:${row.status}`), ["user:ready", "assistant:ready", "tool:ready", "assistant:ready", "tool:ready", "assistant:ready"]);
    assert.equal(JSON.parse(stored[1].parts_json)[0].name, "list_meetings");
    await panel.scrollIntoViewIfNeeded();
    await photograph(page, "chat/session-panel");

    await panel.getByRole("button", { name: "Propose as the meeting's note" }).click();
    await panel.getByLabel("Propose for").selectOption({ label: "The note" });
    await panel.getByRole("button", { name: "Send proposal" }).click();
    await panel.getByText("Proposed. Review it on the session page.").waitFor();
    const [proposal] = rows(app, "SELECT kind, target_id, source, current_markdown, proposed_markdown, base_updated_at FROM session_proposals WHERE session_id = 'c7a10000-0000-4000-8000-000000000001'");
    const [note] = rows(app, "SELECT body, updated_at FROM session_documents WHERE id = 'chat-note'");
    assert.deepEqual(proposal, {
      kind: "note",
      target_id: "chat-note",
      source: "in-app chat",
      current_markdown: "Mobile release draft",
      proposed_markdown: "# Mobile release\n\n- Ship in March (owner: Ines)",
      base_updated_at: note.updated_at,
    });
    assert.ok(note.body.includes("Mobile release draft"), "nothing written to the note by the chat");

    await page.getByRole("button", { name: "Apply" }).click();
    await until(() => rows(app, "SELECT body FROM session_documents WHERE id = 'chat-note'")[0].body.includes("Ship in March (owner: Ines)"), "the applied proposal in the note");
    assert.deepEqual(rows(app, "SELECT status FROM session_proposals WHERE session_id = 'c7a10000-0000-4000-8000-000000000001'"), [{ status: "applied" }]);
    assert.equal(foundIn(app.home, key), "");
    assert.ok(!consoleLines.some((line) => line.includes(key) || line.includes("mobile release")));
    assert.deepEqual(pageErrors, []);
  });

  it("takes a meeting's conversation link with the meeting when it is deleted, stamped as the meeting is", async () => {
    const id = "c7a10000-0000-4000-8000-000000000006";
    await db("INSERT INTO sessions (id, title, started_at) VALUES (?, 'Hiring sync', '2026-03-06T10:00:00Z')", [id]);
    await page.goto(new URL(`/app/session/${id}`, app.origin).href);
    const panel = page.locator(".session-chat");
    llm.script({ chunks: ["Noted for hiring."] });
    await ask(panel, "Who do we hire?");
    await shown(panel, "Noted for hiring.");
    await page.getByRole("button", { name: "Delete…" }).click();
    await page.getByRole("button", { name: "Delete session" }).click();
    const deletedAt = await until(() => rows(app, `SELECT deleted_at FROM sessions WHERE id = '${id}'`)[0]?.deleted_at, "the session deleted");
    // The schema's restoration of a session brings back the links stamped with its deletion's time.
    const links = rows(app, `SELECT m.deleted_at, g.deleted_at AS group_deleted FROM entity_mentions m JOIN chat_groups g ON g.id = m.source_id WHERE m.target_id = '${id}' AND m.source_type = 'chat_group'`);
    assert.deepEqual(links, [{ deleted_at: deletedAt, group_deleted: null }]);
    await page.goto(new URL("/app/chat", app.origin).href);
    await page.getByRole("navigation", { name: "Conversations" }).getByText("Rewrite the note with owners").waitFor();
    assert.equal(await page.getByRole("navigation", { name: "Conversations" }).getByText("Who do we hire?").count(), 0);
    assert.deepEqual(pageErrors, []);
  });

  it("finds a session by a word of its transcript with a search round on the chat page, then renames and deletes the conversation", async () => {
    await until(async () => (await invokeInPage(page, "plugin:search|search", { query: { text: "zucchini" } })).resolved?.hits?.length > 0, "the transcript indexed");
    await page.goto(new URL("/app/chat", app.origin).href);
    llm.script({ toolCalls: [{ id: "call_s", name: "search_sessions", arguments: { query: "zucchini" } }] }, { chunks: ["The **Garden club** talked about it."] });
    const before = chatPrompts().length;
    await ask(page, "Where did we talk about zucchini?");
    const thread = page.locator(".chat-thread");
    await shown(thread, "talked about it.");
    await page.getByText('Searched the meetings for "zucchini": 1 match').waitFor();
    const [, second] = chatPrompts().slice(before).map((request) => request.json);
    const result = second.messages.find((message) => message.role === "tool").content;
    assert.match(result, /^Search results for "zucchini":\n- \[1\] Garden club \(id: c7a10000-0000-4000-8000-000000000002, score: -?\d+\.\d{3}\)\n {2}\n\nTitle: Garden club/);
    assert.ok(result.includes(": The zucchini harvest was huge this year"));
    // A conversation over all meetings carries no meeting's context.
    assert.equal(second.messages[1].content, "Where did we talk about zucchini?");
    await until(() => new URL(page.url()).searchParams.get("id"), "the conversation's address");
    await page.getByRole("navigation", { name: "Conversations" }).getByText("Where did we talk about zucchini?").waitFor();
    await photograph(page, "chat/chat-page");

    const id = new URL(page.url()).searchParams.get("id");
    await page.getByRole("button", { name: "Rename" }).click();
    await page.getByLabel("Conversation title").fill("Zucchini");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("heading", { name: "Zucchini" }).waitFor();
    assert.equal(rows(app, `SELECT title FROM chat_groups WHERE id = '${id}'`)[0].title, "Zucchini");
    await page.getByRole("button", { name: "Delete" }).click();
    await page.getByRole("button", { name: "Delete" }).click();
    await until(() => rows(app, `SELECT deleted_at FROM chat_groups WHERE id = '${id}'`)[0].deleted_at !== null, "the conversation deleted");
    assert.ok(rows(app, `SELECT deleted_at FROM chat_messages WHERE chat_group_id = '${id}'`).every((row) => row.deleted_at !== null));
    await until(async () => (await page.getByRole("navigation", { name: "Conversations" }).getByText("Zucchini").count()) === 0, "the conversation gone from the list");
    assert.deepEqual(pageErrors, []);
  });

  it("withholds a locked meeting from the tools, and renders a hostile answer as text", async () => {
    await page.goto(new URL("/app/chat", app.origin).href);
    const hostile = `<script>window.__pwned = 1</script>\n\n<img src="http://127.0.0.1:${llm.port}/pixel.png" onerror="window.__pwned = 3">\n\n[click](javascript:window.__pwned=2) [site](https://example.com) ![alt](http://127.0.0.1:${llm.port}/image.png) <a href="javascript:window.__pwned=4">raw</a>`;
    llm.script({ toolCalls: [{ id: "call_lock", name: "get_meeting", arguments: { meeting_id: "c7a10000-0000-4000-8000-000000000003" } }] }, { chunks: [hostile] });
    const before = chatPrompts().length;
    await ask(page, "What is in the salary review?");
    await shown(page.locator(".chat-thread"), "window.__pwned = 1", { exact: false });
    await until(() => rows(app, "SELECT 1 FROM chat_messages WHERE status = 'streaming'").length === 0, "the answer stored");
    const [, second] = chatPrompts().slice(before).map((request) => request.json);
    assert.equal(second.messages.find((message) => message.role === "tool").content, "This meeting is locked.");
    assert.ok(!JSON.stringify(second).includes("Confidential raise figures"));
    await page.getByText("Could not open a meeting: This meeting is locked.").waitFor();

    const answer = page.locator(".chat-message.assistant .markdown-view").last();
    assert.equal(await answer.locator("script, img").count(), 0);
    assert.deepEqual(await answer.locator("a").evaluateAll((links) => links.map((link) => link.getAttribute("href"))), ["https://example.com"]);
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    assert.ok(!llm.requests.some((request) => request.url.endsWith(".png")), "no image asked for");
    await photograph(page, "chat/hostile-answer");
    assert.deepEqual(pageErrors, []);
  });

  it("stops an answer under way", async () => {
    await page.goto(new URL("/app/chat", app.origin).href);
    llm.script({ chunks: ["Counting: one", " two"], stall: true });
    await ask(page, "Count slowly");
    await shown(page.locator(".chat-thread"), "Counting: one two");
    await page.getByRole("button", { name: "Stop" }).click();
    await page.getByText("Stopped.").waitFor();
    await page.getByRole("button", { name: "Send" }).waitFor();
    const [last] = rows(app, "SELECT status, content, metadata_json FROM chat_messages WHERE role = 'assistant' ORDER BY created_at DESC, rowid DESC LIMIT 1");
    assert.deepEqual(last, { status: "ready", content: "Counting: one two", metadata_json: '{"stopped":true}' });
    assert.deepEqual(pageErrors, []);
  });

  it("dictates into the chat box: the recording transcribed as a file, its text in the box, the file gone", async () => {
    await saveSettings({ ai: { current_stt_provider: "deepgram", stt_base_urls: { deepgram: stt.baseUrl } } });
    await invokeInPage(page, "plugin:store2|set_secret", { scope: "stt", key: "deepgram", value: "e2e-chat-stt-key" });
    await page.goto(new URL("/app/chat", app.origin).href);
    const box = page.getByRole("textbox", { name: "Message" });
    await box.fill("Summarise:");
    stt.batchWords(["the", "budget", "meeting"]);
    await page.getByRole("button", { name: "Dictate" }).click();
    await page.getByRole("button", { name: "Stop dictating" }).waitFor();
    await pulse.speak("the budget meeting");
    await page.getByRole("button", { name: "Stop dictating" }).click();
    // The button offers "Dictate" again once the recording is transcribed, its text put in the box and
    // the file deleted; or the dictation's error says why not.
    const dictation = page.locator(".chat-box");
    await shown(dictation, "Dictate", { exact: true });
    assert.equal(await box.inputValue(), "Summarise: the budget meeting");
    assert.ok(stt.batchRequests.length >= 1, "the file sent for transcription");
    assert.deepEqual((await readdir(appTmp)).filter((name) => name.endsWith(".wav")), [], "the recording deleted");
    assert.deepEqual(pageErrors, []);
  });

  it("reviews a transcript correction and writes exactly the named word; a patch of removals changes nothing", async () => {
    const spoken = words("We agreed to chip the mobile release");
    await db("INSERT INTO sessions (id, title, started_at) VALUES ('c7a10000-0000-4000-8000-000000000004', 'Release sync', '2026-03-03T10:00:00Z')");
    await db("INSERT INTO transcripts (id, session_id, provider, model, started_at_ms, words_json) VALUES ('fix-t', 'c7a10000-0000-4000-8000-000000000004', 'deepgram', 'nova-3', 0, ?)", [JSON.stringify(spoken)]);
    await page.goto(new URL("/app/session/c7a10000-0000-4000-8000-000000000004", app.origin).href);
    llm.script({
      chunks: [JSON.stringify({ patch: [{ op: "replace", path: "/words/3/text", value: "ship" }, { op: "remove", path: "/words/0" }, { op: "replace", path: "/words/3/id", value: "x" }] })],
    });
    const before = chatPrompts().length;
    await page.getByRole("button", { name: "Fix transcript…" }).click();
    const review = page.getByRole("region", { name: "Suggested corrections" });
    await shown(review, "2 changes of the answer left out: only corrections of a word's text are kept.");
    assert.deepEqual(await review.locator("li").allTextContents(), ["chip → ship"]);
    const [asked] = chatPrompts().slice(before).map((request) => request.json);
    assert.match(asked.messages[0].content, /^# General Instructions\n\nCurrent date: .+\n\nYou correct ASR transcript words/);
    assert.equal(asked.messages[1].content, `Apply corrections to this transcript JSON document:\n\n${JSON.stringify({ words: spoken.map(({ id, text }) => ({ id, text })) })}`);
    await review.scrollIntoViewIfNeeded();
    await photograph(page, "chat/correction-review");
    await review.getByRole("button", { name: "Apply" }).click();
    await page.getByText("1 correction applied.").waitFor();
    const stored = JSON.parse(rows(app, "SELECT words_json FROM transcripts WHERE id = 'fix-t'")[0].words_json);
    assert.deepEqual(stored, spoken.map((word, index) => (index === 3 ? { ...word, text: "ship" } : word)));
    await page.getByText("We agreed to ship the mobile release").waitFor();

    llm.script({ chunks: [JSON.stringify({ patch: [{ op: "remove", path: "/words/1" }, { op: "remove", path: "/words/2" }] })] });
    await page.getByRole("button", { name: "Fix transcript…" }).click();
    await shown(review, "The model suggests no corrections.");
    await review.getByText("2 changes of the answer left out").waitFor();
    assert.equal(await review.getByRole("button", { name: "Apply" }).count(), 0);
    await review.getByRole("button", { name: "Close" }).click();
    assert.equal(rows(app, "SELECT words_json FROM transcripts WHERE id = 'fix-t'")[0].words_json, JSON.stringify(stored));
    assert.deepEqual(pageErrors, []);
  });

  it("suggests contacts from an event's three attendees and makes the two left ticked, as the session's calendar participants", async () => {
    const attendees = [
      { name: "Ana Lead", email: "ana@velbrook.com", is_current_user: false, status: "accepted", role: "chair" },
      { name: "Bo Park", email: "bo@velbrook.com", is_current_user: false, status: "accepted", role: "required" },
      { name: null, email: "cy@velbrook.com", is_current_user: false, status: "pending", role: "optional" },
    ];
    await db("INSERT INTO events (id, title, description, participants_json) VALUES ('ev-1', 'Vendor review & plan', 'With Cy Ortiz from Velbrook', ?)", [JSON.stringify(attendees)]);
    await db("INSERT INTO sessions (id, title, started_at, event_id) VALUES ('c7a10000-0000-4000-8000-000000000005', 'Vendor review', '2026-03-04T10:00:00Z', 'ev-1')");
    await page.goto(new URL("/app/session/c7a10000-0000-4000-8000-000000000005", app.origin).href);
    const contact = (name, email) => ({ name, email, companyName: "Velbrook" });
    llm.script({ chunks: [JSON.stringify({ contacts: [contact("Bo Park", "bo@velbrook.com"), contact("Cy Ortiz", "cy@velbrook.com"), contact("Velbrook Room", null), contact("Ana Lead", "ana@velbrook.com")] })] });
    const before = chatPrompts().length;
    await page.getByRole("button", { name: "Suggest contacts" }).click();
    const list = page.getByRole("region", { name: "Suggested contacts" });
    await shown(list, "1 suggestion of the answer left out", { exact: false });
    const [asked] = chatPrompts().slice(before).map((request) => request.json);
    assert.match(asked.messages[0].content, /^# General Instructions\n\nExtract contacts from calendar event metadata\./);
    assert.equal(
      asked.messages[1].content,
      "# Event Metadata\n\nTitle: Vendor review & plan\n\nDescription:\nWith Cy Ortiz from Velbrook\n\n# Candidate Participant Emails\n\n" +
        "- Ana Lead <ana@velbrook.com> (organizer)\n- Bo Park <bo@velbrook.com>\n- (no name) <cy@velbrook.com>\nExtract contacts from this event.",
    );
    await list.scrollIntoViewIfNeeded();
    await photograph(page, "chat/contacts-list");
    await list.getByRole("checkbox", { name: /Velbrook Room/ }).uncheck();
    await list.getByRole("button", { name: "Add contacts" }).click();
    await page.getByText("2 contacts added.").waitFor();
    assert.deepEqual(rows(app, "SELECT name, email FROM humans WHERE email LIKE '%@velbrook.com' OR name = 'Velbrook Room' ORDER BY name"), [
      { name: "Bo Park", email: "bo@velbrook.com" },
      { name: "Cy Ortiz", email: "cy@velbrook.com" },
    ]);
    assert.deepEqual(rows(app, "SELECT display_name, source FROM session_participants WHERE session_id = 'c7a10000-0000-4000-8000-000000000005' AND deleted_at IS NULL ORDER BY display_name"), [
      { display_name: "Bo Park", source: "calendar" },
      { display_name: "Cy Ortiz", source: "calendar" },
    ]);
    assert.deepEqual(pageErrors, []);
  });

  it("offers Bedrock the tools as toolConfig and answers its toolUse with a toolResult", async () => {
    await saveSettings({ ai: { current_llm_provider: "bedrock", current_llm_model: "anthropic.fake-v1:0", llm_base_urls: { openai: llm.url, bedrock: llm.endpoint } } });
    await invokeInPage(page, "plugin:store2|set_secret", { scope: "llm", key: "bedrock", value: "bedrock-chat-key" });
    await page.goto(new URL("/app/chat", app.origin).href);
    llm.script({ toolCalls: [{ id: "tooluse_1", name: "list_meetings", arguments: { query: "garden" } }] }, { chunks: ["One meeting: Garden club."] });
    const before = chatPrompts().length;
    await ask(page, "Which garden meetings?");
    await shown(page.locator(".chat-thread"), "One meeting: Garden club.");
    const [first, second] = chatPrompts().slice(before);
    assert.ok(first.url.endsWith("/model/anthropic.fake-v1%3A0/converse"));
    assert.equal(first.headers.authorization, "Bearer bedrock-chat-key");
    assert.deepEqual(
      first.json.toolConfig.tools.map((tool) => tool.toolSpec.name),
      ["list_meetings", "get_meeting", "get_meeting_transcript", "get_recurring_meeting_history", "search_sessions"],
    );
    assert.equal(first.json.toolConfig.tools[0].toolSpec.inputSchema.json.type, "object");
    const [, assistant, results] = second.json.messages;
    assert.deepEqual(assistant, { role: "assistant", content: [{ toolUse: { toolUseId: "tooluse_1", name: "list_meetings", input: { query: "garden" } } }] });
    assert.equal(results.role, "user");
    assert.equal(results.content[0].toolResult.toolUseId, "tooluse_1");
    assert.deepEqual(JSON.parse(results.content[0].toolResult.content[0].text).meetings.map((meeting) => meeting.id), ["c7a10000-0000-4000-8000-000000000002"]);
    await page.getByText('Looked up 1 meeting matching "garden"').waitFor();
    assert.deepEqual(pageErrors, []);
  });
});
