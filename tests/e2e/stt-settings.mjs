// Settings > Transcription filled in from the page as a user does: the provider, its server address
// (confirmed on Brevanto's terminal) and its key saved in the secure store.

import { confirmAddressField } from "./harness.mjs";

/** `name` is the provider's name as the page shows it ("Deepgram", "OpenAI"). */
export async function chooseSttProvider(page, app, { provider, name, baseUrl, key }) {
  await chooseSttServer(page, app, { provider, baseUrl });
  await saveSttKey(page, name, key);
}

/** Chooses the provider and its server address, leaving the Transcription tab open for its key. */
export async function chooseSttServer(page, app, { provider, baseUrl }) {
  await page.goto(new URL("/app/settings?tab=transcription", app.origin).href);
  await page.getByLabel("Provider").selectOption(provider);
  await page.getByText("Saved.").waitFor();
  const address = page.getByLabel("Server address");
  await address.fill(baseUrl);
  await address.blur();
  // An address of the user's own is set once they confirm it on Brevanto's terminal.
  await confirmAddressField(app, "stt_base_urls", provider, baseUrl);
  await page.getByText("Saved.", { exact: true }).waitFor();
}

/** Saves `key` as the provider's key on the Transcription tab that is open. */
export async function saveSttKey(page, name, key) {
  await page.getByLabel(`${name} API key`).fill(key);
  await page.getByRole("button", { name: "Save key" }).click();
  await page.getByText(new RegExp(`^${name} key saved in `)).waitFor();
}
