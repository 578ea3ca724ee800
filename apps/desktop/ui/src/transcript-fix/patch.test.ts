import { describe, expect, it } from "vitest";
import { applyStatement, NOT_A_PATCH, patchDocument, patchedWords, readPatch } from "./patch";

const stored = JSON.stringify([
  { id: "w0", text: "We", start_ms: 0, end_ms: 200, channel: 0, state: "final" },
  { id: "w1", text: "shipt", start_ms: 200, end_ms: 500, channel: 0, state: "final", speaker_index: 1 },
  { id: "w2", text: "it", start_ms: 500, end_ms: 600, channel: 1, state: "final" },
]);

const answer = (patch: unknown[]) => JSON.stringify({ patch });

describe("the correction patch", () => {
  it("shows the model only ids and texts, indexed as stored", () => {
    expect(patchDocument(stored)).toBe('{"words":[{"id":"w0","text":"We"},{"id":"w1","text":"shipt"},{"id":"w2","text":"it"}]}');
  });

  it.each([
    ["add", { op: "add", path: "/words/3", value: { id: "w3", text: "now" } }],
    ["remove", { op: "remove", path: "/words/0" }],
    ["move", { op: "move", from: "/words/0", path: "/words/2" }],
    ["copy", { op: "copy", from: "/words/0/text", path: "/words/2/text" }],
    ["test", { op: "test", path: "/words/0/text", value: "We" }],
    ["a replace of the id", { op: "replace", path: "/words/1/id", value: "w9" }],
    ["a replace of the timing", { op: "replace", path: "/words/1/start_ms", value: 0 }],
    ["a replace of a whole word", { op: "replace", path: "/words/1", value: { id: "w1", text: "x" } }],
    ["an index out of range", { op: "replace", path: "/words/3/text", value: "x" }],
    ["a negative index", { op: "replace", path: "/words/-1/text", value: "x" }],
    ["a leading zero", { op: "replace", path: "/words/01/text", value: "x" }],
    ["a value that is not text", { op: "replace", path: "/words/1/text", value: 7 }],
    ["no object", "replace /words/1/text"],
  ])("drops %s and keeps the replace beside it", (_, dropped) => {
    const reading = readPatch(answer([dropped, { op: "replace", path: "/words/1/text", value: "shipped" }]), stored);
    expect(reading).toEqual({ changes: [{ index: 1, id: "w1", before: "shipt", after: "shipped" }], dropped: 1 });
  });

  it("reads a bare array or one in a fenced block; a later replace wins and an unchanged text is no change", () => {
    const ops = [
      { op: "replace", path: "/words/2/text", value: "It" },
      { op: "replace", path: "/words/0/text", value: "We" },
      { op: "replace", path: "/words/2/text", value: "it." },
    ];
    for (const text of [JSON.stringify(ops), "```json\n" + answer(ops) + "\n```"])
      expect(readPatch(text, stored)).toEqual({ changes: [{ index: 2, id: "w2", before: "it", after: "it." }], dropped: 0 });
  });

  it.each(["Sure! Here are the fixes.", '{"operations":[]}', "null", ""])("refuses an answer that is no patch: %j", (text) => {
    expect(() => readPatch(text, stored)).toThrow(NOT_A_PATCH);
  });

  it("writes only the named texts, every other member kept, conditional on the words read", () => {
    const written = JSON.parse(patchedWords(stored, [{ index: 1, id: "w1", before: "shipt", after: "shipped" }]));
    expect(written).toEqual(JSON.parse(stored).map((word: { text: string }, index: number) => (index === 1 ? { ...word, text: "shipped" } : word)));
    const statement = applyStatement("t1", stored, []);
    expect(statement.sql).toMatch(/WHERE id = \? AND deleted_at IS NULL AND words_json = \?$/);
    expect(statement.params).toEqual([stored, "t1", stored]);
  });
});
