// Chinese, Japanese and Korean text and emoji in the GTK window (the test runs under xvfb-run): session
// titles in those scripts in the sidebar's Recent list and on the session list are drawn with real
// glyphs, found through fontconfig, not as the empty boxes of a missing glyph. Each character is drawn
// in the sidebar's font on a canvas and compared with an unassigned code point, which no font has.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, photographWindow } from "./harness.mjs";

const TITLES = { s_zh: "会议纪要 周一", s_ja: "日本語の会議メモ", s_ko: "한국어 회의 🎉" };
const CHARACTERS = ["会", "語", "メ", "한", "🎉"];

describe("scripts in the desktop window", () => {
  let driver;
  let close;

  before(async () => {
    ({ session: driver, close } = await openDesktopSession());
  });

  after(async () => {
    await close?.();
  });

  const waitInPage = (script, what, ...args) => eventually(() => driver.execute(script, ...args), what, 20_000);
  const visit = async (path) => {
    await driver.navigate(`${DESKTOP_ORIGIN}${path}`);
    await waitInPage(`return document.querySelector(".status")?.textContent.includes("Connected");`, "the bridge");
  };

  it("draws Chinese, Japanese, Korean and emoji in the sidebar with real glyphs", async () => {
    await visit("/app");
    assert.equal(await driver.execute("return document.title;"), "Brevanto");
    const written = await driver.executeAsync(
      `const bridge = await import("/assets/bridge.js");
       for (const [id, title] of Object.entries(args[0]))
         await bridge.invoke("plugin:db|execute", { sql: "INSERT INTO sessions (id, title, created_at) VALUES (?, ?, ?)", params: [id, title, "2026-03-02T10:00:00.000Z"] });
       return true;`,
      TITLES,
    );
    assert.equal(written, true);
    // Opened once each, the sessions are in the sidebar's Recent list.
    for (const [id, title] of Object.entries(TITLES)) {
      await visit(`/app/session/${id}`);
      await waitInPage(`return document.body.innerText.includes(arguments[0]);`, `the session "${title}"`, title);
      // Its page put it into Recent before the next page opens (a loaded machine may take a moment).
      await waitInPage(`return [...document.querySelectorAll(".sidebar a")].some((a) => a.textContent.includes(arguments[0]));`, `"${title}" in Recent`, title);
    }
    await visit("/app");
    for (const title of Object.values(TITLES))
      await waitInPage(`return [...document.querySelectorAll(".sidebar a")].some((a) => a.textContent.includes(arguments[0]));`, `"${title}" in the sidebar`, title);

    const missing = await driver.execute(
      `const font = getComputedStyle(document.querySelector(".sidebar a")).font;
       const canvas = document.createElement("canvas");
       canvas.width = canvas.height = 48;
       const context = canvas.getContext("2d");
       const drawn = (text) => {
         context.clearRect(0, 0, 48, 48);
         context.font = font.replace(/\\d+(\\.\\d+)?px/, "32px");
         context.fillText(text, 4, 36);
         return [...context.getImageData(0, 0, 48, 48).data].join();
       };
       const box = drawn("\\u0378");
       return arguments[0].filter((c) => drawn(c) === box);`,
      CHARACTERS,
    );
    assert.deepEqual(missing, [], "characters drawn as the missing-glyph box");
    await photographWindow(driver, "desktop-scripts/sidebar");
  });
});
