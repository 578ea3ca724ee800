import { describe, expect, it } from "vitest";
import type { DbBridge } from "../data/db";
import { cueText, insertSubtitleTranscript, sessionStartMs, subtitleImportText, subtitleTranscript } from "./subtitles";

const ids = () => {
  let n = 0;
  return () => `id${++n}`;
};

describe("subtitles imported as a transcript", () => {
  it.each([
    ["<i>Hello</i> &amp; welcome\nsecond line", "Hello & welcome second line", null],
    ["<v Bo>Yes &lt;3</v>", "Yes <3", "Bo"],
    ["<v.loud Ana Souza>Stop!</v>", "Stop!", "Ana Souza"],
    ["<c.yellow>one</c> <00:00:01.500>two", "one two", null],
    ["&nbsp;&amp;lt;", "&lt;", null],
    ["<b></b>", "", null],
  ])("cue %j reads %j", (raw, text, voice) => {
    expect(cueText(raw)).toEqual({ text, voice });
  });

  it("makes each cue one final word, numbering the speakers it names in order and skipping empty cues", () => {
    const { words, speakers } = subtitleTranscript(
      [
        { text: "Hi there", start_time: 1000, end_time: 2000, speaker: "Ana" },
        { text: "<v Bo>Yes</v>", start_time: 3000, end_time: 4000, speaker: null },
        { text: "  ", start_time: 4000, end_time: 4500, speaker: "Ana" },
        { text: "Numbered", start_time: 5000, end_time: 6000, speaker: "3" },
        { text: "Again", start_time: 7000, end_time: 8000, speaker: "Ana" },
      ],
      ids(),
    );
    expect(speakers).toEqual(["Ana", "Bo"]);
    expect(words).toEqual([
      { id: "id1", text: "Hi there", start_ms: 1000, end_ms: 2000, channel: 2, state: "final", speaker_index: 0 },
      { id: "id2", text: "Yes", start_ms: 3000, end_ms: 4000, channel: 2, state: "final", speaker_index: 1 },
      { id: "id3", text: "Numbered", start_ms: 5000, end_ms: 6000, channel: 2, state: "final", speaker_index: null },
      { id: "id4", text: "Again", start_ms: 7000, end_ms: 8000, channel: 2, state: "final", speaker_index: 0 },
    ]);
  });

  it.each([
    [0, 0, "No subtitles were found in “talk.vtt”."],
    [0, 2, "No subtitles were found in “talk.vtt”. 2 malformed blocks were skipped."],
    [1, 0, "Imported 1 subtitle from “talk.vtt” into the transcript."],
    [3, 1, "Imported 3 subtitles from “talk.vtt” into the transcript. 1 malformed block was skipped."],
  ])("an import of %i subtitles with %i skipped blocks says %j", (imported, skipped, text) => {
    expect(subtitleImportText("talk.vtt", imported, skipped)).toBe(text);
  });

  it("places the cues from the session's start and writes one transcript row", async () => {
    expect(sessionStartMs("2026-03-03T09:00:00.000Z", "2026-03-03T08:00:00.000Z", 5)).toBe(Date.parse("2026-03-03T09:00:00.000Z"));
    expect(sessionStartMs("", "2026-03-03T08:00:00.000Z", 5)).toBe(Date.parse("2026-03-03T08:00:00.000Z"));
    expect(sessionStartMs("", "garbage", 5)).toBe(5);

    const executed: { sql: string; params: unknown[] }[] = [];
    const db = { execute: async (sql: string, params: unknown[]) => (executed.push({ sql, params }), []) } as unknown as DbBridge;
    const { words } = subtitleTranscript([{ text: "Bye", start_time: 3000, end_time: 4000, speaker: "2" }], ids());
    expect(await insertSubtitleTranscript("s1", words, 1_000_000, () => "t1", db)).toBe("t1");
    expect(executed).toEqual([
      {
        sql:
          "INSERT INTO main.transcripts (id, workspace_id, session_id, source, started_at_ms, ended_at_ms, words_json) " +
          "VALUES (?, COALESCE((SELECT workspace_id FROM sessions WHERE id = ?), ''), ?, 'subtitles', ?, ?, ?)",
        params: ["t1", "s1", "s1", 1_000_000, 1_004_000, JSON.stringify(words)],
      },
    ]);
  });
});
