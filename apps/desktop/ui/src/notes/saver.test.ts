import { beforeEach, describe, expect, it, vi } from "vitest";

const sent: { sql: string; params: unknown[]; answer: () => void }[] = [];
vi.mock("../data/db", () => ({
  execute: (sql: string, params: unknown[]) =>
    new Promise<unknown[]>((resolve) => sent.push({ sql, params, answer: () => resolve([]) })),
}));

const { NoteSaver } = await import("./saver");

beforeEach(() => {
  sent.length = 0;
});

describe("the note saver", () => {
  it("sends a flushed change before flush returns, and later ones after the write under way", async () => {
    const saver = new NoteSaver("s1", "n1", () => undefined);
    saver.change("first");
    void saver.flush();
    // Sent in the same turn: a page being unloaded gets no later one.
    expect(sent.map((s) => s.params[0])).toEqual(["first"]);

    saver.change("second");
    const done = saver.flush();
    expect(sent).toHaveLength(1);
    sent[0]!.answer();
    await vi.waitFor(() => expect(sent.map((s) => s.params[0])).toEqual(["first", "second"]));
    sent[1]!.answer();
    await done;
    saver.dispose();
  });

  it("creates the note row once when changes come while it is being created", async () => {
    const saver = new NoteSaver("s1", null, () => undefined);
    saver.change("a");
    void saver.flush();
    saver.change("b");
    const done = saver.flush();
    sent[0]!.answer();
    await vi.waitFor(() => expect(sent).toHaveLength(2));
    sent[1]!.answer();
    await done;
    expect(sent.map((s) => s.sql.split(" ")[0])).toEqual(["INSERT", "UPDATE"]);
    saver.dispose();
  });
});
