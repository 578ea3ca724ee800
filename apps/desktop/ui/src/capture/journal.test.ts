import { describe, expect, it } from "vitest";
import type { Channel } from "../bridge";
import type { DbBridge, Row, Statement } from "../data/db";
import type { FinalizedWord, LiveTranscriptDelta } from "../bindings";
import { appendDelta, applyDeltas, closeInterruptedTranscripts, foldJournal } from "./journal";

const word = (id: string, text: string, start = 0): FinalizedWord => ({
  id,
  text,
  start_ms: start,
  end_ms: start + 100,
  channel: 0,
  state: "final",
});
const partial = (text: string) => ({ text, start_ms: 0, end_ms: 1, channel: 0 });
const delta = (new_words: FinalizedWord[], replaced_ids: string[] = [], partials = [] as LiveTranscriptDelta["partials"]) => ({
  new_words,
  replaced_ids,
  partials,
});

describe("applyDeltas", () => {
  const cases: { name: string; stored: FinalizedWord[]; deltas: LiveTranscriptDelta[]; words: string[]; partials: string[] }[] = [
    { name: "appends new words in order", stored: [word("a", "one")], deltas: [delta([word("b", "two")]), delta([word("c", "three")])], words: ["one", "two", "three"], partials: [] },
    { name: "drops replaced ids", stored: [word("a", "one"), word("b", "tu")], deltas: [delta([], ["b"])], words: ["one"], partials: [] },
    { name: "a replaced id may come back as its final copy", stored: [word("a", "one"), word("b", "tu")], deltas: [delta([word("b", "two")], ["b"])], words: ["one", "two"], partials: [] },
    { name: "replaces across deltas", stored: [], deltas: [delta([word("a", "hel")]), delta([word("a2", "hello")], ["a"])], words: ["hello"], partials: [] },
    { name: "a final copy that starts earlier takes its place in time", stored: [word("a", "one", 0), word("b", "tu", 500), word("c", "three", 900)], deltas: [delta([word("b2", "two", 500)], ["b"])], words: ["one", "two", "three"], partials: [] },
    { name: "a repeated new word is kept once", stored: [word("a", "one")], deltas: [delta([word("a", "one")])], words: ["one"], partials: [] },
    { name: "partials are the last delta's list", stored: [], deltas: [delta([], [], [partial("x")]), delta([word("a", "yes")], [], [partial("y"), partial("z")])], words: ["yes"], partials: ["y", "z"] },
    { name: "a last delta without partials clears them", stored: [], deltas: [delta([], [], [partial("x")]), delta([word("a", "x")])], words: ["x"], partials: [] },
  ];
  it.each(cases)("$name", ({ stored, deltas, words, partials }) => {
    const result = applyDeltas(stored, deltas);
    expect(result.words.map((w) => w.text)).toEqual(words);
    expect(result.partials.map((p) => p.text)).toEqual(partials);
  });
});

/** A fake database answering the journal's reads from fixed rows, recording every transaction. */
function fakeDb(transcript: Row, journal: { sequence: number; delta: LiveTranscriptDelta }[], failTransactions = 0) {
  const transactions: Statement[][] = [];
  let reads = 0;
  const db: DbBridge = {
    channel: () => ({}) as Channel<unknown>,
    subscribe: async () => ({ id: "" }),
    unsubscribe: async () => null,
    execute: async (sql) => {
      if (sql.includes("FROM transcripts")) {
        reads++;
        return [{ ...transcript, content_revision: Number(transcript.content_revision) + reads - 1 }];
      }
      return journal.map((entry) => ({ sequence: entry.sequence, delta_json: JSON.stringify(entry.delta) }));
    },
    executeTransaction: async (statements) => {
      transactions.push(statements as Statement[]);
      if (transactions.length <= failTransactions) throw "expected 1 rows affected, got 0";
      return [];
    },
  };
  return { db, transactions };
}

describe("foldJournal", () => {
  it("writes the folded words conditional on the revision read, and empties the journal up to the last delta", async () => {
    const { db, transactions } = fakeDb({ words_json: JSON.stringify([word("a", "one")]), content_revision: 4 }, [
      { sequence: 0, delta: delta([word("b", "two")], [], [partial("thr")]) },
      { sequence: 1, delta: delta([word("c", "three")]) },
    ]);
    const words = await foldJournal("t1", db);
    expect(words?.map((w) => w.text)).toEqual(["one", "two", "three"]);
    expect(transactions).toHaveLength(1);
    const [update, deleteDeltas] = transactions[0]!;
    expect(update!.params).toEqual([JSON.stringify(words), "t1", 4]);
    expect(update!.expectedRowsAffected).toBe(1);
    expect(update!.sql).toMatch(/content_revision = content_revision \+ 1/);
    expect(deleteDeltas!.params).toEqual(["t1", 1]);
  });

  it("reads again after losing the conditional update to another writer", async () => {
    const { db, transactions } = fakeDb({ words_json: "[]", content_revision: 7 }, [{ sequence: 0, delta: delta([word("a", "hi")]) }], 1);
    await foldJournal("t1", db);
    expect(transactions.map((statements) => statements[0]!.params![2])).toEqual([7, 8]);
  });

  it("gives up after a bounded number of lost updates", async () => {
    const { db, transactions } = fakeDb({ words_json: "[]", content_revision: 0 }, [{ sequence: 0, delta: delta([word("a", "hi")]) }], 99);
    await expect(foldJournal("t1", db)).rejects.toBe("expected 1 rows affected, got 0");
    expect(transactions).toHaveLength(3);
  });

  it("writes nothing when the journal is empty", async () => {
    const { db, transactions } = fakeDb({ words_json: "[]", content_revision: 0 }, []);
    expect(await foldJournal("t1", db)).toBeNull();
    expect(transactions).toEqual([]);
  });
});

describe("closeInterruptedTranscripts", () => {
  it("folds the journal of each open live transcript but those still recording, and ends it at the journal's last write", async () => {
    const open = [
      { id: "killed", session_id: "s1", started_at_ms: 1_000, journal_at: "2026-01-01T00:00:05.250Z" },
      { id: "silent", session_id: "s2", started_at_ms: 2_000, journal_at: null },
      { id: "recording", session_id: "s3", started_at_ms: 3_000, journal_at: "2026-01-01T00:00:09.000Z" },
    ];
    const journals: Record<string, { sequence: number; delta: LiveTranscriptDelta }[]> = {
      killed: [{ sequence: 0, delta: delta([word("a", "kept")]) }],
    };
    const executed: { sql: string; params: unknown[] }[] = [];
    const transactions: Statement[][] = [];
    const db: DbBridge = {
      channel: () => ({}) as Channel<unknown>,
      subscribe: async () => ({ id: "" }),
      unsubscribe: async () => null,
      execute: async (sql, params = []) => {
        executed.push({ sql, params });
        if (sql.startsWith("SELECT t.id")) return open;
        if (sql.startsWith("SELECT words_json")) return [{ words_json: "[]", content_revision: 0 }];
        if (sql.includes("FROM transcript_live_deltas")) {
          return (journals[String(params[0])] ?? []).map((e) => ({ sequence: e.sequence, delta_json: JSON.stringify(e.delta) }));
        }
        return [];
      },
      executeTransaction: async (statements) => (transactions.push(statements as Statement[]), []),
    };
    await closeInterruptedTranscripts(["s3", null], 5_000, db);
    expect(executed[0]!.params).toEqual([5_000]);
    expect(transactions).toHaveLength(1);
    expect(transactions[0]![0]!.params).toEqual([JSON.stringify([word("a", "kept")]), "killed", 0]);
    const ends = executed.filter((e) => e.sql.startsWith("UPDATE transcripts SET ended_at_ms")).map((e) => e.params);
    expect(ends).toEqual([
      [Date.parse("2026-01-01T00:00:05.250Z"), "killed"],
      [2_000, "silent"],
    ]);
  });
});

describe("appendDelta", () => {
  it("appends at the journal's next sequence in one transaction, under an id of the transcript", async () => {
    const { db, transactions } = fakeDb({}, []);
    const d = delta([word("a", "hi")], ["z"], [partial("the")]);
    await appendDelta("t1", d, db, () => "u-1");
    expect(transactions).toHaveLength(1);
    const [, insert, bump] = transactions[0]!;
    expect(insert!.params).toEqual(["t1:u-1", JSON.stringify(d), "t1"]);
    expect(insert!.expectedRowsAffected).toBe(1);
    expect(bump!.sql).toMatch(/next_sequence = next_sequence \+ 1/);
  });
});
