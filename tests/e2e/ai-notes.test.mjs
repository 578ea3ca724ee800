// The language model screens in Chromium against the real executable and tests/e2e/fake-llm.mjs on
// 127.0.0.1: Settings → AI. Each screen is photographed light and dark, narrow and wide.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { invokeInPage, openBrowser, openConnectedPage, photograph, startBrevanto, watchErrors } from "./harness.mjs";
import { startFakeLlm } from "./fake-llm.mjs";

/** Whether `text` appears in any file below `dir` but the secure store's own files. */
function foundIn(dir, text) {
  try {
    return execFileSync("grep", ["-rlF", text, dir, "--exclude-dir=secrets"], { encoding: "utf8" }).trim();
  } catch (error) {
    if (error.status === 1) return "";
    throw error;
  }
}

describe("language model settings", () => {
  let app;
  let browser;
  let page;
  let llm;
  const pageErrors = [];
  const consoleLines = [];

  before(async () => {
    llm = await startFakeLlm();
    app = await startBrevanto();
    browser = await openBrowser();
    page = await openConnectedPage(browser, app);
    watchErrors(page, pageErrors);
    page.on("console", (message) => consoleLines.push(message.text()));
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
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
