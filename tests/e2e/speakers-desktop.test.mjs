// The session page's participants and transcript by speaker in the executable's own GTK/WebKit window
// (the test runs under xvfb-run), driven through WebKitGTK's WebDriver: the stylesheet's rules hold on
// the speaker labels, the "matched by voice" mark and the participants, the menu opens from a label and
// names the speaker, and each view is photographed light and dark, narrow and wide.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { DESKTOP_ORIGIN, eventually, openDesktopSession, photographWindow, rows, writeAppDb } from "./harness.mjs";

const words = [
  ["a", 0, 0, "Shall we go through the launch checklist first?"],
  ["b", 1, 4000, "Yes, the store listing and the screenshots are done."],
  ["c", 0, 9000, "Good, then only the press note is left."],
].flatMap(([prefix, speaker, start, text]) =>
  text.split(" ").map((word, i) => ({ id: `${prefix}${i + 1}`, text: word, start_ms: start + i * 450, end_ms: start + i * 450 + 400, channel: 1, state: "final", speaker_index: speaker })),
);
const quote = (text) => `'${text.replaceAll("'", "''")}'`;

describe("speakers in the desktop window", () => {
  let app;
  let driver;
  let close;

  before(async () => {
    ({ app, session: driver, close } = await openDesktopSession());
  });

  after(async () => close?.());

  const textOf = (css) => driver.execute("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", css);
  /** Scrolls the element into the middle of the window, then clicks it (the window is small between photographs). */
  const press = async (element) => {
    await driver.execute("arguments[0].scrollIntoView({ block: 'center' });", element);
    await driver.click(element);
  };
  const find = (css, text) =>
    eventually(
      () => driver.execute("return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null;", css, text),
      `${css} "${text}"`,
    );

  it("shows the turns by speaker and the participants, styled, and names a speaker from its label", async () => {
    await eventually(() => driver.execute("return document.querySelector('.status')?.textContent?.includes('Connected') ?? false;"), "connected", 30_000);
    const hint = JSON.stringify([{ id: "b1:automatic_speaker_assignment", type: "automatic_speaker_assignment", value: JSON.stringify({ human_id: "h-mo" }), word_id: "b1" }]);
    writeAppDb(
      app,
      "INSERT INTO sessions (id, title, started_at) VALUES ('s-launch', 'Launch review', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));" +
        "INSERT INTO organizations (id, name) VALUES ('o1', 'Northwind');" +
        "INSERT INTO humans (id, name, email, job_title, organization_id) VALUES ('h-mo', 'Mo Reyes', 'mo@example.com', 'Designer', 'o1'), ('h-kai', 'Kai Lund', 'kai@example.com', '', '');" +
        "INSERT INTO session_participants (id, session_id, human_id, source) VALUES ('p1', 's-launch', 'h-mo', 'manual'), ('p2', 's-launch', 'h-kai', 'manual');" +
        `INSERT INTO transcripts (id, session_id, source, started_at_ms, words_json, speaker_hints_json) VALUES ('t1', 's-launch', 'batch', 0, ${quote(JSON.stringify(words))}, ${quote(hint)});`,
    );
    await driver.navigate(`${DESKTOP_ORIGIN}/app/session/s-launch`);
    await eventually(async () => (await textOf(".speaker-label")).length === 3, "three turns");
    assert.deepEqual(await textOf(".speaker-label"), ["Speaker 1", "Mo Reyes", "Speaker 1"]);
    assert.deepEqual(await textOf(".voice-match"), ["matched by voice"]);
    assert.deepEqual(await textOf(".participant-name"), ["Mo Reyes", "Kai Lund"]);
    const styles = await driver.execute(`
      const probe = document.createElement("div");
      probe.style.backgroundColor = "var(--accent-soft)";
      document.body.append(probe);
      const accentSoft = getComputedStyle(probe).backgroundColor;
      probe.remove();
      const label = getComputedStyle(document.querySelector(".speaker-label"));
      return {
        accentSoft,
        mark: getComputedStyle(document.querySelector(".voice-match")).backgroundColor,
        labelBorder: label.borderTopStyle,
        labelCursor: label.cursor,
        participantRadius: getComputedStyle(document.querySelector(".participant")).borderTopLeftRadius,
      };`);
    assert.notEqual(styles.accentSoft, "rgba(0, 0, 0, 0)", JSON.stringify(styles));
    assert.deepEqual([styles.mark, styles.labelBorder, styles.labelCursor, styles.participantRadius], [styles.accentSoft, "none", "pointer", "999px"], JSON.stringify(styles));
    await photographWindow(driver, "desktop/session-speakers");

    await press(await find(".speaker-label", "Speaker 1"));
    await find('[role="dialog"] .person-choice', "Kai Lund");
    await photographWindow(driver, "desktop/speaker-menu");
    await press(await find('[role="dialog"] .person-choice', "Kai Lund"));
    await eventually(async () => JSON.stringify(await textOf(".speaker-label")) === JSON.stringify(["Kai Lund", "Mo Reyes", "Kai Lund"]), "Kai's name in both turns");
    const [{ speaker_hints_json: written }] = rows(app, "SELECT speaker_hints_json FROM transcripts WHERE id = 't1'");
    assert.deepEqual(JSON.parse(written).at(-1), { id: "a1:user_speaker_assignment", type: "user_speaker_assignment", value: { channel: 1, speaker_index: 0, human_id: "h-kai" }, word_id: "a1" });
    await photographWindow(driver, "desktop/session-speakers-named");
  });
});
