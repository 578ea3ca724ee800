// The language model screens in Chromium against the real executable and tests/e2e/fake-llm.mjs on
// 127.0.0.1: Settings → AI, the templates page and its format editor. Each screen is photographed light and dark, narrow and wide.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, foundIn, invokeInPage, photograph, rows, startWithConnectedPage, watchErrors } from "./harness.mjs";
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
    await page.getByText("Saved.").waitFor();
    const key = "sk-e2e-llm-secret-4417";
    await page.getByLabel("OpenAI API key").fill(key);
    await page.getByRole("button", { name: "Save key" }).click();
    await page.getByText(/^OpenAI key saved in /).waitFor();

    await page.getByRole("button", { name: "List models" }).click();
    await page.getByText("2 models listed.").waitFor();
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

    const settings = JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8"));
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
    await page.getByText("Choose a language model in Settings → AI.").waitFor();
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
