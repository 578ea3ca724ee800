// "Import subtitles…" on the session page in Chromium against the real executable, with WebVTT files
// in the home chosen through the (queued) file dialog: malformed blocks between good cues are skipped
// alone and counted, every good cue becomes a transcript word, a file with no cue says so and adds
// no transcript, and a file with one stray byte keeps the rest of its text.

import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { queueDialogAnswers } from "./dialog-answers.mjs";
import { eventually, newSessionInPage, photograph, rows, startWithConnectedPage, watchErrors } from "./harness.mjs";

// Two malformed blocks: a timing line of arrows (its block ends at the next timing line, with no
// empty line between), and a one-digit minutes field.
const PLANNING = [
  "WEBVTT - planning call",
  "",
  "NOTE recorded on the second floor",
  "",
  "00:00:01.000 --> 00:00:02.500",
  "<v Ana>Good morning, everyone.</v>",
  "",
  "-->-->",
  "This block has no timing.",
  "00:00:04.000 --> 00:00:06.000",
  "<v Bo>Shall we start with the budget?</v>",
  "",
  "00:0:07.000 --> 00:00:08.000",
  "A time the format rejects.",
  "",
  "00:00:09.000\f-->\f00:00:11.000",
  "<v Ana>Yes, the budget first.",
  "",
].join("\r\n");

// UTF-8 but for one byte an older editor wrote (0x92, Windows-1252's apostrophe).
const STRAY_BYTE = Buffer.concat([
  Buffer.from("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<v Zoé>Le café est prêt.</v>\n\n00:00:03.000 --> 00:00:04.000\n<v Zoé>C", "utf8"),
  Buffer.from([0x92]),
  Buffer.from("est l’heure.</v>\n", "utf8"),
]);

const BROKEN = ["WEBVTT", "", "foo-->", "lost", "", "0:01.000 --> 0:02.000", "lost too", ""].join("\n");

describe("subtitle import", () => {
  let app;
  let page;
  let close;
  let sessionId;
  const pageErrors = [];
  const files = () => page.getByRole("region", { name: "Import and export" });
  const transcriptRows = () => rows(app, `SELECT words_json FROM transcripts WHERE session_id = '${sessionId}' AND deleted_at IS NULL`);
  const importFile = async (name) => {
    await queueDialogAnswers(app, [join(app.home, name)]);
    await files().getByRole("button", { name: "Import subtitles…" }).click();
  };

  before(async () => {
    ({ app, page, close } = await startWithConnectedPage(
      { DBUS_SESSION_BUS_ADDRESS: "" },
      {
        prepareHome: async (home) => {
          await writeFile(join(home, "planning.vtt"), PLANNING);
          await writeFile(join(home, "broken.vtt"), BROKEN);
          await writeFile(join(home, "stray-byte.vtt"), STRAY_BYTE);
          await writeFile(join(home, "unsigned.vtt"), "00:00:01.000 --> 00:00:02.000\nno signature\n");
        },
      },
    ));
    watchErrors(page, pageErrors);
    sessionId = await newSessionInPage(page, app, "Planning call");
  });

  after(async () => {
    await close?.();
  });

  it("imports every good cue around malformed blocks and says how many were skipped", async () => {
    await importFile("planning.vtt");
    await files().getByText("Imported 3 subtitles from “planning.vtt” into the transcript. 2 malformed blocks were skipped.").waitFor();
    const transcript = page.getByRole("region", { name: "Transcript" });
    for (const text of ["Good morning, everyone.", "Shall we start with the budget?", "Yes, the budget first."]) {
      await transcript.getByText(text).waitFor();
    }
    const [row, ...others] = transcriptRows();
    assert.equal(others.length, 0);
    assert.deepEqual(
      JSON.parse(row.words_json).map((word) => [word.text, word.start_ms, word.end_ms, word.speaker_index]),
      [
        ["Good morning, everyone.", 1000, 2500, 0],
        ["Shall we start with the budget?", 4000, 6000, 1],
        ["Yes, the budget first.", 9000, 11000, 0],
      ],
    );
    await photograph(page, "subtitle-import/imported-with-skipped-blocks");
    assert.deepEqual(pageErrors, []);
  });

  it("says when a file holds no subtitles and adds no transcript", async () => {
    await importFile("broken.vtt");
    await files().getByRole("alert").getByText("No subtitles were found in “broken.vtt”. 2 malformed blocks were skipped.").waitFor();
    await photograph(page, "subtitle-import/none-found");
    await importFile("unsigned.vtt");
    await files().getByRole("alert").getByText("No subtitles were found in “unsigned.vtt”.", { exact: true }).waitFor();
    await eventually(async () => await files().getByRole("button", { name: "Import subtitles…" }).isEnabled(), "the import settled");
    assert.equal(transcriptRows().length, 1);
    assert.deepEqual(pageErrors, []);
  });

  it("reads a WebVTT file as UTF-8, a stray byte alone becoming a replacement character", async () => {
    await importFile("stray-byte.vtt");
    await files().getByText("Imported 2 subtitles from “stray-byte.vtt” into the transcript.").waitFor();
    const transcript = page.getByRole("region", { name: "Transcript" });
    for (const text of ["Le café est prêt.", "C\uFFFDest l’heure."]) await transcript.getByText(text).waitFor();
    const imported = transcriptRows().map((row) => JSON.parse(row.words_json).map((word) => word.text));
    assert.equal(imported.length, 2);
    assert.deepEqual(imported.find((texts) => !texts.includes("Good morning, everyone.")), ["Le café est prêt.", "C\uFFFDest l’heure."]);
    await photograph(page, "subtitle-import/stray-byte");
    assert.deepEqual(pageErrors, []);
  });
});
