// Settings > Transcription's spoken languages against the real executable in Chromium: a code with a
// region no one knows ("de-XX") is refused as an unknown code is and nothing is saved; typing a
// language's name offers it with its code, and typing a code's first letters offers codes; a provider
// that does not transcribe the languages live is told with other providers, each one the Provider menu
// offers.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { photograph, startWithConnectedPage, watchErrors } from "./harness.mjs";

describe("spoken languages", () => {
  let app;
  let page;
  let close;
  const pageErrors = [];
  const saved = async () => JSON.parse(await readFile(join(app.home, "data", "brevanto", "settings.json"), "utf8")).language?.spoken_languages;

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage());
    watchErrors(page, pageErrors);
    await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
    await page.getByLabel("Provider").selectOption("deepgram");
    await page.getByText("Saved.").waitFor();
  });

  after(async () => {
    await close?.();
  });

  // The field's own notice: another field's "Saved." may still show.
  const spokenLanguagesSaved = () =>
    page.locator(".field").filter({ has: page.getByLabel("Spoken languages") }).getByText("Saved.", { exact: true });

  it("refuses an unknown region as it refuses an unknown code, and saves nothing", async () => {
    const before = await saved();
    const field = page.getByLabel("Spoken languages");
    await field.fill("de-XX, en-ZZ");
    await field.blur();
    await page.getByText('"de-XX", "en-ZZ" are not language codes. Type codes such as en or de, or language names such as English, separated by commas. Nothing was saved.').waitFor();
    await photograph(page, "spoken-languages/unknown-region");
    assert.deepEqual(await saved(), before);
    await field.fill("de-AT");
    await field.blur();
    await spokenLanguagesSaved().waitFor();
    assert.equal(await saved(), '["de-AT"]');
  });

  it("suggests names and codes as they are typed", async () => {
    const field = page.getByLabel("Spoken languages");
    const suggestions = page.getByRole("group", { name: "Language codes" });
    await field.fill("");
    await field.pressSequentially("Germ");
    await suggestions.getByRole("button", { name: "German (de)" }).waitFor();
    await photograph(page, "spoken-languages/names-suggested");
    await suggestions.getByRole("button", { name: "German (de)" }).click();
    assert.equal(await field.inputValue(), "de, ");
    await field.pressSequentially("e");
    await suggestions.getByRole("button", { name: "en", exact: true }).click();
    assert.equal(await field.inputValue(), "de, en, ");
    await field.press("Enter");
    await spokenLanguagesSaved().waitFor();
    assert.equal(await saved(), '["de","en"]');
  });

  it("names only providers of the Provider menu as those that transcribe the languages", async () => {
    const offered = (await page.getByLabel("Provider").locator("option").allTextContents()).filter((name) => !name.endsWith("…"));
    const field = page.getByLabel("Spoken languages");
    await field.fill("en, cy");
    await field.blur();
    const notice = page.getByText(/^Deepgram( with the model \S+)? does not transcribe en, cy live\./);
    await notice.waitFor();
    const text = await notice.textContent();
    const named = /Providers that do: (.*)\.$/.exec(text)?.[1]?.split(", ") ?? [];
    for (const name of named) assert.ok(offered.includes(name), `${name} is not in the Provider menu (${offered.join(", ")}): ${text}`);
    if (named.length === 0) assert.match(text, /No other provider in the Provider menu transcribes all of them live\.$/);
    await photograph(page, "spoken-languages/providers-named");
    assert.deepEqual(pageErrors, []);
  });
});
