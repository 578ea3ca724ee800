// The language model screens in Chromium against the real executable and tests/e2e/fake-llm.mjs on
// 127.0.0.1: Settings > AI, the templates page and its format editor. Each screen is photographed light and dark, narrow and wide.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { confirmAddressField, eventually, foundIn, invokeInPage, photograph, rows, saveSettingsAsUser, screenshotPath, startWithConnectedPage, watchErrors } from "./harness.mjs";
import { startFakeLlm } from "./fake-llm.mjs";

describe("language model settings", () => {
  let app;
  let page;
  let close;
  let llm;
  const pageErrors = [];
  const consoleLines = [];

  before(async () => {
    llm = await startFakeLlm();
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, pageErrors);
    page.on("console", (message) => consoleLines.push(message.text()));
  });

  after(async () => {
    await close?.();
    await llm?.close();
  });

  it("sets provider, address, key and model, listing the server's models", async () => {
    await page.goto(new URL("/app/settings?tab=ai", app.origin).href);
    const provider = page.getByLabel("Language model");
    await provider.waitFor();
    // The local choice is listed but cannot be taken here.
    assert.equal(await page.locator("option[value=local]").isDisabled(), true);
    await page.getByText("No local model server runs on this system. A local server that speaks the OpenAI API can be used through the first choice.").waitFor();

    await provider.selectOption("openai");
    const address = page.getByLabel("Server address");
    await address.fill(llm.url);
    await address.blur();
    // An address of the user's own: the field waits for the user's answer on Brevanto's terminal.
    await page.getByText("Waiting for your confirmation…").waitFor();
    await confirmAddressField(app, "llm_base_urls", "openai", llm.url);
    await page.getByText("Saved.").waitFor();
    const key = "sk-e2e-llm-secret-4417";
    await page.getByLabel("OpenAI API key").fill(key);
    await page.getByRole("button", { name: "Save key" }).click();
    await page.getByText(/^OpenAI key saved in /).waitFor();

    await page.getByRole("button", { name: "List models" }).click();
    await page.getByText("2 models listed. Choose one:").waitFor();
    assert.deepEqual(await page.getByRole("list", { name: "Models" }).getByRole("button").allTextContents(), ["fake-large", "fake-small"]);
    const listing = llm.requests.find((r) => r.url === "/v1/models");
    assert.equal(listing.headers.authorization, `Bearer ${key}`);
    assert.deepEqual(await page.locator("datalist option").evaluateAll((options) => options.map((o) => o.value)), ["fake-large", "fake-small"]);
    await page.getByLabel("Model", { exact: true }).fill("fake-large");
    await page.getByLabel("Model", { exact: true }).blur();
    await page.getByLabel("Reasoning effort").selectOption("low");
    await page.getByLabel("Language of the notes").fill("de");
    await page.getByLabel("Language of the notes").blur();
    await page.getByLabel("Custom instructions").fill("Keep it short.");
    await page.getByLabel("Custom instructions").blur();
    await page.waitForFunction(() => document.querySelectorAll(".notice.muted").length > 0);
    await photograph(page, "ai/settings-ai");

    // The last save may still be on its way to the file.
    const settingsFile = join(app.home, "data", "brevanto", "settings.json");
    const settings = await eventually(async () => {
      const now = JSON.parse(await readFile(settingsFile, "utf8"));
      return now.personalization?.custom_summary_instructions === "Keep it short." && now;
    }, "the last setting written");
    assert.equal(settings.ai.current_llm_provider, "openai");
    assert.equal(settings.ai.current_llm_model, "fake-large");
    assert.equal(settings.ai.current_llm_reasoning_effort, "low");
    assert.deepEqual(settings.ai.llm_base_urls, { openai: llm.url });
    assert.equal(settings.language.ai_language, "de");
    assert.equal(settings.personalization.custom_summary_instructions, "Keep it short.");
    assert.deepEqual(await invokeInPage(page, "plugin:store2|get_secret", { scope: "llm", key: "openai" }), { resolved: key });
    assert.equal(foundIn(app.home, key), "");
    assert.ok(!consoleLines.some((line) => line.includes(key)));
    assert.deepEqual(pageErrors, []);
  });

  it("shows Bedrock's listing failure and lets an id be typed", async () => {
    await page.getByLabel("Language model").selectOption("bedrock");
    await page.getByLabel("Region").waitFor();
    await page.getByRole("button", { name: "List models" }).click();
    await page.getByText(/^AWS SDK error: /).waitFor();
    await page.getByLabel("Model", { exact: true }).fill("anthropic.fake-v1:0");
    await page.getByLabel("Model", { exact: true }).blur();
    await page.waitForFunction(() => [...document.querySelectorAll(".notice")].some((n) => n.textContent === "Saved."));
    const settings = JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8"));
    assert.equal(settings.ai.current_llm_model, "anthropic.fake-v1:0");
  });

  it("tells that a stored provider which is not offered needs a choice", async () => {
    const loaded = (await invokeInPage(page, "plugin:settings|load")).resolved;
    await invokeInPage(page, "plugin:settings|save", { settings: { ai: { ...loaded.ai, current_llm_provider: "corvane" } } });
    await page.reload();
    await page.getByText("Choose a language model in Settings > AI.").waitFor();
    assert.equal(await page.getByLabel("Language model").inputValue(), "");
    assert.deepEqual(pageErrors, []);
  });
});

describe("note templates", () => {
  let app;
  let page;
  let close;
  const pageErrors = [];

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, pageErrors);
    page.on("dialog", (dialog) => dialog.accept());
  });

  after(async () => close?.());

  const settings = async () => JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8").catch(() => "{}"));

  it("creates, edits and deletes a template, and the chosen one's setting goes with it", async () => {
    await page.goto(new URL("/app/templates", app.origin).href);
    const list = page.getByRole("list", { name: "Templates" });
    await list.getByText("Board Meeting", { exact: true }).waitFor();
    assert.equal(await list.locator("li").count(), 17, "the shipped defaults");
    await photograph(page, "ai/templates");

    await page.getByRole("button", { name: "New template" }).click();
    const editor = page.getByRole("form", { name: "New template" });
    await editor.getByLabel("Title", { exact: true }).fill("Weekly sync");
    await editor.getByLabel("Description", { exact: true }).fill("Our team's weekly meeting");
    await editor.getByLabel("Section 1 title").fill("Wins");
    await editor.getByRole("button", { name: "Add section" }).click();
    await editor.getByLabel("Section 2 title").fill("Risks");
    await editor.getByLabel("Section 2 description").fill("What could go wrong");
    await editor.getByRole("button", { name: "Add section" }).click();
    await editor.getByLabel("Section 3 title").fill("Plan");
    await editor.getByRole("button", { name: "Move section 3 up" }).click();
    await photograph(page, "ai/template-editor");
    await editor.getByRole("button", { name: "Save template" }).click();
    await page.getByText("Saved “Weekly sync”.").waitFor();

    const [created] = rows(app, "SELECT id, title, description, sections_json, updated_at FROM templates WHERE title = 'Weekly sync'");
    assert.match(created.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(created.description, "Our team's weekly meeting");
    assert.deepEqual(JSON.parse(created.sections_json), [
      { title: "Wins", description: "" },
      { title: "Plan", description: "" },
      { title: "Risks", description: "What could go wrong" },
    ]);

    await page.getByLabel("Template for generated notes").selectOption(created.id);
    await eventually(async () => (await settings()).general?.selected_template_id === created.id, "the chosen template saved");

    await page.getByRole("button", { name: "Edit Weekly sync" }).click();
    const edit = page.getByRole("form", { name: "Edit Weekly sync" });
    await edit.getByLabel("Title", { exact: true }).fill("Weekly team sync");
    await edit.getByRole("button", { name: "Remove section 3" }).click();
    await edit.getByRole("button", { name: "Save template" }).click();
    await page.getByText("Saved “Weekly team sync”.").waitFor();
    const [edited] = rows(app, `SELECT title, sections_json, updated_at FROM templates WHERE id = '${created.id}'`);
    assert.equal(edited.title, "Weekly team sync");
    assert.equal(JSON.parse(edited.sections_json).length, 2);
    assert.notEqual(edited.updated_at, created.updated_at);

    await page.getByRole("button", { name: "Delete Weekly team sync" }).click();
    await page.getByText("Deleted “Weekly team sync”.").waitFor();
    assert.deepEqual(rows(app, `SELECT id FROM templates WHERE id = '${created.id}'`), []);
    assert.equal((await settings()).general.selected_template_id, null);
    assert.equal(await page.getByLabel("Template for generated notes").inputValue(), "");
    assert.deepEqual(pageErrors, []);
  });

  it("edits the summary format, refusing one with unknown variables, and resets it", async () => {
    const format = page.getByRole("textbox", { name: "Summary format" });
    await eventually(async () => (await format.inputValue()).includes("Use Markdown format"), "the built-in format");
    await format.fill("# Notes in {{ language }}\n{{ zeta }}");
    await page.getByRole("button", { name: "Save format" }).click();
    await page.getByText("Not saved: validation error: unknown variables: zeta").waitFor();
    assert.equal((await settings()).ai?.auto_summary_prompt ?? "", "");

    await format.fill("- Write in {{ language }}, dated {{ current_date }}.");
    await page.getByRole("button", { name: "Save format" }).click();
    await page.getByText("Saved.", { exact: true }).waitFor();
    assert.equal((await settings()).ai.auto_summary_prompt, "- Write in {{ language }}, dated {{ current_date }}.");
    await photograph(page, "ai/format-editor");

    await page.getByRole("button", { name: "Reset to default" }).click();
    await page.getByText("The built-in format is used again.").waitFor();
    assert.equal((await settings()).ai.auto_summary_prompt, "");
    await eventually(async () => (await format.inputValue()).includes("Use Markdown format"), "the built-in format again");
    assert.deepEqual(pageErrors, []);
  });
});

describe("generated notes", () => {
  let app;
  let page;
  let close;
  let llm;
  const pageErrors = [];
  const consoleLines = [];
  const key = "sk-e2e-generate-secret-5521";
  const sessionId = "gen-session-1";
  const db = (sql, params = []) => invokeInPage(page, "plugin:db|execute", { sql, params });
  const documents = () => rows(app, `SELECT kind, template_id, title, body_format, body, source_hash, generation_metadata_json FROM session_documents WHERE session_id = '${sessionId}' AND kind != 'note' ORDER BY created_at`);
  const openSession = async () => {
    await page.goto(new URL(`/app/session/${sessionId}`, app.origin).href);
    await page.getByRole("button", { name: "Generate notes" }).waitFor();
  };
  const saveSettings = async (sections) => {
    const loaded = (await invokeInPage(page, "plugin:settings|load")).resolved;
    const merged = { ...loaded };
    for (const [name, section] of Object.entries(sections)) merged[name] = { ...(loaded[name] ?? {}), ...section };
    await saveSettingsAsUser(page, app, merged);
  };

  before(async () => {
    llm = await startFakeLlm();
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, pageErrors);
    page.on("console", (message) => consoleLines.push(message.text()));
    await saveSettings({
      ai: { current_llm_provider: "openai", current_llm_model: "fake-large", llm_base_urls: { openai: llm.url } },
      personalization: { custom_summary_instructions: "Mention every risk." },
    });
    await invokeInPage(page, "plugin:store2|set_secret", { scope: "llm", key: "openai", value: key });
    const words = [
      { id: "w1", text: "Hello", start_ms: 0, end_ms: 300, channel: 0 },
      { id: "w2", text: "team.", start_ms: 400, end_ms: 700, channel: 0 },
      { id: "w3", text: "Ship", start_ms: 2000, end_ms: 2300, channel: 1 },
      { id: "w4", text: "Friday?", start_ms: 2400, end_ms: 2800, channel: 1 },
    ];
    const note = { type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "risk", marks: [{ type: "bold" }] }, { type: "text", text: ": the date" }] }] };
    for (const [sql, params] of [
      ["INSERT INTO sessions (id, title, started_at, ended_at) VALUES (?, '', '2026-03-02T10:00:00Z', '2026-03-02T10:30:00Z')", [sessionId]],
      ["INSERT INTO transcripts (id, session_id, provider, model, started_at_ms, words_json) VALUES ('gen-tr', ?, 'deepgram', 'nova-3', 0, ?)", [sessionId, JSON.stringify(words)]],
      ["INSERT INTO humans (id, name, job_title) VALUES ('h-ana', 'Ana', 'PM')", []],
      ["INSERT INTO session_participants (id, session_id, human_id, display_name) VALUES ('p1', ?, 'h-ana', 'Ana P.')", [sessionId]],
      ["INSERT INTO session_participants (id, session_id, display_name) VALUES ('p2', ?, 'Bo')", [sessionId]],
      ["INSERT INTO session_documents (id, session_id, kind, body_format, body) VALUES ('gen-note', ?, 'note', 'prosemirror_json', ?)", [sessionId, JSON.stringify(note)]],
    ]) {
      const answer = await db(sql, params);
      assert.ok(!("refused" in answer), `${sql}: ${JSON.stringify(answer)}`);
    }
  });

  after(async () => {
    await close?.();
    await llm?.close();
  });

  it("streams the answer, stores the summary, and titles the untitled session", async () => {
    await openSession();
    // The chunks come 1.5 s apart, so that a loaded machine still sees the answer while it grows.
    llm.script({ chunks: ["# Decisions\n", "- Ship **v2** on Friday\n", "- Risk: the date\n"], delayMs: 1500 }, { chunks: ["  Launch planning  "] });
    await page.getByRole("button", { name: "Generate notes" }).click();
    await page.getByText("Writing…").waitFor();
    // As it streams the answer is rendered, as the finished notes are: no Markdown marks show.
    const growing = page.getByRole("region", { name: "Generating notes" });
    await growing.getByRole("heading", { name: "Decisions" }).waitFor();
    await growing.locator("li strong", { hasText: "v2" }).waitFor();
    assert.doesNotMatch(await growing.innerText(), /#|\*\*/);
    await growing.screenshot({ path: `${await screenshotPath("ai/session-generating")}.png` });
    await page.getByRole("tab", { name: "Summary", selected: true }).waitFor();
    await page.getByRole("heading", { name: "Decisions" }).waitFor();
    assert.equal(await page.locator(".markdown-view strong").textContent(), "v2");

    const [stored] = documents();
    assert.equal(stored.kind, "summary");
    assert.equal(stored.template_id, "");
    assert.equal(stored.title, "Summary");
    assert.equal(stored.body_format, "markdown");
    assert.equal(stored.body, "# Decisions\n- Ship **v2** on Friday\n- Risk: the date\n");
    const metadata = JSON.parse(stored.generation_metadata_json);
    assert.equal(metadata.provider, "openai");
    assert.equal(metadata.model, "fake-large");
    assert.equal(metadata.templateId, null);
    await eventually(() => rows(app, `SELECT title FROM sessions WHERE id = '${sessionId}'`)[0].title === "Launch planning", "the generated title");
    assert.equal(await page.getByRole("textbox", { name: "Session title" }).inputValue(), "Launch planning");

    // The prompts: the system one as the template plugin renders it with the instructions after the
    // built-in format, the user one with participants, speaker lines and the note as Markdown.
    const [notes, title] = llm.prompts();
    assert.equal(notes.headers.authorization, `Bearer ${key}`);
    assert.equal(notes.json.model, "fake-large");
    assert.equal(notes.json.stream, true);
    assert.equal(notes.json.reasoning_effort, undefined);
    const source = (await invokeInPage(page, "plugin:template|get_template_source", { template: "enhanceFormat" })).resolved;
    const preface =
      "For structure, formatting, tone, and emphasis, these instructions take precedence over the Format Requirements. They do not override the requirements to stay accurate, use only the provided source material, and return only the summary.";
    const expectedSystem = (
      await invokeInPage(page, "plugin:template|render", {
        tpl: { enhanceSystem: { language: "en", formatOverride: `${source}\n\n# Custom Summary Instructions\n\n${preface}\n\nMention every risk.` } },
      })
    ).resolved;
    assert.equal(notes.json.messages[0].content, expectedSystem);
    const user = notes.json.messages[1].content;
    assert.match(user, /\nSession: |# Context/);
    assert.ok(user.includes("\nParticipants:\n- Ana (PM)\n  - Bo\n  "), user);
    assert.ok(user.includes("\nYou: Hello team.\nOthers: Ship Friday?"), user);
    assert.ok(user.includes("# Meeting Notes\n\n**risk**: the date\n"), user);
    const { createHash } = await import("node:crypto");
    assert.equal(stored.source_hash, createHash("sha256").update(user, "utf8").digest("hex"));
    assert.ok(title.json.messages[1].content.includes("# Decisions"));
    await photograph(page, "ai/session-generated");
    assert.deepEqual(pageErrors, []);
  });

  it("follows the chosen template's sections, in its own tab", async () => {
    await saveSettings({ general: { selected_template_id: "default-daily-standup" } });
    await openSession();
    llm.script({ chunks: ["# Yesterday's Accomplishments\n- shipped"] });
    await page.getByRole("button", { name: "Generate notes" }).click();
    await page.getByRole("tab", { name: "Daily Standup", selected: true }).waitFor();
    const user = llm.prompts().at(-1).json.messages[1].content;
    assert.ok(user.includes("# Summary Template\n\nName: Daily Standup\nDescription: "), user);
    assert.match(user, /\n\nSections:\n1\. Yesterday&#39;s Accomplishments - [^\n]+\n2\. /);
    // The text shows while it streams; the document is written once the answer is complete.
    const templated = await eventually(() => documents().find((d) => d.kind === "template_output" && d.body.endsWith("shipped")), "the template's document");
    assert.equal(templated.template_id, "default-daily-standup");
    assert.equal(templated.title, "Daily Standup");
    assert.equal(templated.body, "# Yesterday's Accomplishments\n- shipped");
    assert.equal(documents().length, 2);

    // Generating again replaces that document's body.
    llm.script({ chunks: ["# Yesterday's Accomplishments\n- shipped twice"] });
    await page.getByRole("button", { name: "Generate notes" }).click();
    await page.getByText("shipped twice").waitFor();
    await eventually(() => documents().find((d) => d.kind === "template_output").body === "# Yesterday's Accomplishments\n- shipped twice", "the replaced body");
    assert.equal(documents().length, 2);
    await saveSettings({ general: { selected_template_id: null } });
  });

  it("tells a refused key, stores nothing on cancel, and renders a hostile answer as text", async () => {
    await openSession();
    const before = documents();
    llm.script({ status: 401, body: JSON.stringify({ error: { message: `Incorrect API key provided: ${key}` } }) });
    await page.getByRole("button", { name: "Generate notes" }).click();
    await page.getByText("The model provider refused the API key. Check it in Settings > AI.").waitFor();

    llm.script({ chunks: ["# Half", "\n- and then"], delayMs: 200, stall: true });
    await page.getByRole("button", { name: "Generate notes" }).click();
    await page.getByRole("region", { name: "Generating notes" }).getByRole("heading", { name: "Half" }).waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByText("Cancelled. Nothing was saved.").waitFor();
    assert.deepEqual(documents(), before);

    llm.script({ chunks: ["# Safe\n\n<script>window.__pwned = 1</script>\n\n[click me](javascript:window.__pwned=2)\n\n<img src=x onerror=\"window.__pwned=3\">\n"] });
    await page.getByRole("button", { name: "Generate notes" }).click();
    await page.getByRole("heading", { name: "Safe" }).waitFor();
    const view = page.locator(".markdown-view");
    await view.getByText("<script>window.__pwned = 1</script>").waitFor();
    assert.equal(await view.locator("script, img, a").count(), 0);
    await view.getByText("click me").click();
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    await photograph(page, "ai/session-hostile");

    assert.deepEqual(pageErrors, []);
    assert.ok(!consoleLines.some((line) => line.includes(key)));
    assert.ok(!app.stderr.join("").includes(key));
    assert.equal(foundIn(app.home, key), "");
  });

  it("asks Bedrock's Converse with a bearer key and stores its answer", async () => {
    await saveSettings({ ai: { current_llm_provider: "bedrock", current_llm_model: "anthropic.fake-v1:0", llm_base_urls: { openai: llm.url, bedrock: llm.endpoint } } });
    await invokeInPage(page, "plugin:store2|set_secret", { scope: "llm", key: "bedrock", value: "bedrock-e2e-key" });
    await openSession();
    llm.script({ chunks: ["# From Bedrock\n- converse"] });
    await page.getByRole("button", { name: "Generate notes" }).click();
    await page.getByRole("heading", { name: "From Bedrock" }).waitFor();
    const converse = llm.prompts().at(-1);
    assert.equal(converse.url, "/model/anthropic.fake-v1%3A0/converse");
    assert.equal(converse.headers.authorization, "Bearer bedrock-e2e-key");
    assert.deepEqual(Object.keys(converse.json), ["system", "messages"]);
    assert.equal(converse.json.messages[0].role, "user");
    assert.match(converse.json.messages[0].content[0].text, /^# Context/);
    assert.match(converse.json.system[0].text, /^# General Instructions/);
    const summary = await eventually(() => documents().find((d) => d.kind === "summary" && d.body === "# From Bedrock\n- converse"), "Bedrock's answer stored");
    assert.equal(JSON.parse(summary.generation_metadata_json).provider, "bedrock");
    assert.deepEqual(pageErrors, []);
  });
});
