import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { TRANSCRIPTS_SQL } from "../speakers/render";
import { SESSION_TRANSCRIBED_SQL, sessionTranscriptSql } from "./transcript-runs";

// The columns of `transcripts` the rule reads, as the schema makes them (migration 5).
const SCHEMA = `CREATE TABLE transcripts (id TEXT PRIMARY KEY NOT NULL, session_id TEXT NOT NULL DEFAULT '', source TEXT NOT NULL DEFAULT '',
  started_at_ms INTEGER NOT NULL DEFAULT 0, words_json TEXT NOT NULL DEFAULT '[]', speaker_hints_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL DEFAULT '', deleted_at TEXT);`;

type Row = [id: string, source: string, createdAt: string, deleted?: boolean, session?: string];

/** The ids `sql` answers for session "s" over `rows` (sqlite3's JSON mode). */
function shown(sql: string, rows: Row[]): string[] {
  const inserts = rows.map(
    ([id, source, createdAt, deleted = false, session = "s"]) =>
      `INSERT INTO transcripts (id, session_id, source, started_at_ms, created_at, deleted_at) VALUES ('${id}', '${session}', '${source}', 1000, '${createdAt}', ${deleted ? "'2026-01-02T00:00:00.000Z'" : "NULL"});`,
  );
  const script = [SCHEMA, ...inserts, ".mode json", `${sql.replace("?", "'s'")};`].join("\n");
  const out = execFileSync("sqlite3", [":memory:"], { input: script, encoding: "utf8" });
  return out.trim() === "" ? [] : (JSON.parse(out) as { id: string }[]).map((row) => row.id);
}

const at = (minute: number) => `2026-01-01T10:${String(minute).padStart(2, "0")}:00.000Z`;

describe("the session's transcript among its stored transcripts", () => {
  it.each<[string, Row[], string[]]>([
    ["every capture of a session never run again", [["live-1", "live", at(0)], ["live-2", "live", at(5)]], ["live-1", "live-2"]],
    ["a file run in place of the capture before it", [["live", "live", at(0)], ["run", "batch", at(10)]], ["run"]],
    ["the newest of two runs", [["live", "live", at(0)], ["run-1", "batch", at(10)], ["run-2", "batch", at(20)]], ["run-2"]],
    ["a run and what was added after it", [["live-1", "live", at(0)], ["run", "batch", at(10)], ["live-2", "live", at(15)], ["srt", "subtitles", at(16)]], ["live-2", "run", "srt"]],
    ["subtitles imported before a run replaced by it", [["srt", "subtitles", at(0)], ["run", "batch", at(10)]], ["run"]],
    ["the run before a deleted one", [["run-1", "batch", at(10)], ["run-2", "batch", at(20), true]], ["run-1"]],
    ["runs made in the same millisecond: one of them", [["run-a", "batch", at(10)], ["run-b", "batch", at(10)]], ["run-b"]],
    ["a run of another session has no say", [["live", "live", at(0)], ["other", "batch", at(10), false, "t"]], ["live"]],
  ])("%s", (_, rows, expected) => {
    expect(shown(sessionTranscriptSql("id"), rows).sort()).toEqual(expected);
    // The rows the session page and the exports render.
    expect(shown(TRANSCRIPTS_SQL, rows).sort()).toEqual(expected);
  });
});

describe("whether the session has a transcript", () => {
  type Stored = [id: string, source: string, createdAt: string, words: string, journalled?: boolean];
  const transcribed = (stored: Stored[]): number => {
    const script = [
      SCHEMA,
      "CREATE TABLE transcript_live_deltas (transcript_id TEXT NOT NULL, sequence INTEGER NOT NULL, delta_json TEXT NOT NULL);",
      ...stored.map(([id, source, createdAt, words]) => `INSERT INTO transcripts (id, session_id, source, created_at, words_json) VALUES ('${id}', 's', '${source}', '${createdAt}', '${words}');`),
      ...stored.filter(([, , , , journalled]) => journalled).map(([id]) => `INSERT INTO transcript_live_deltas VALUES ('${id}', 1, '{}');`),
      ".mode json",
      `${SESSION_TRANSCRIBED_SQL.replace("?", "'s'")};`,
    ].join("\n");
    return (JSON.parse(execFileSync("sqlite3", [":memory:"], { input: script, encoding: "utf8" })) as { transcribed: number }[])[0]!.transcribed;
  };
  const WORDS = '[{"id":"w1","text":"Hello"}]';
  it.each<[string, Stored[], number]>([
    ["none stored", [], 0],
    ["a capture whose live transcription never worked", [["live", "live", at(0), "[]"]], 0],
    ["a capture of an empty text", [["live", "live", at(0), ""]], 0],
    ["a capture with words", [["live", "live", at(0), WORDS]], 1],
    ["a capture whose words are still in its journal", [["live", "live", at(0), "[]", true]], 1],
    ["a file run of no words after a capture with words", [["live", "live", at(0), WORDS], ["run", "batch", at(10), "[]"]], 0],
    ["a file run with words after a failed capture", [["live", "live", at(0), "[]"], ["run", "batch", at(10), WORDS]], 1],
  ])("%s", (_, stored, expected) => {
    expect(transcribed(stored)).toBe(expected);
  });
});
