import { beforeEach, describe, expect, it, vi } from "vitest";

const sent: { sql: string; params: unknown[]; answer: () => void }[] = [];
vi.mock("../data/db", () => ({
  execute: (sql: string, params: unknown[]) =>
    new Promise<unknown[]>((resolve) => sent.push({ sql, params, answer: () => resolve([]) })),
}));

const { NoteSaver, takeUnsentNote } = await import("./saver");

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

  it("keeps a change queued behind a write under way for the tab's next page, until it lands", async () => {
    const stored = new Map<string, string>();
    const storage = {
      getItem: (key: string) => stored.get(key) ?? null,
      setItem: (key: string, value: string) => void stored.set(key, value),
      removeItem: (key: string) => void stored.delete(key),
    };
    // The page goes away (a reload) while "first" is under way: "second" is never sent from it.
    const leaving = new NoteSaver("s1", "n1", () => undefined, storage);
    leaving.change("first");
    void leaving.flush();
    leaving.change("second");
    void leaving.flush();
    expect(sent.map((s) => s.params[0])).toEqual(["first"]);
    expect(takeUnsentNote("s1", storage)).toBe("second");
    expect(takeUnsentNote("s1", storage)).toBeNull();
    leaving.dispose();

    // A page that stays sends it after the write under way, and forgets it once it has landed.
    sent.length = 0;
    const staying = new NoteSaver("s2", "n2", () => undefined, storage);
    staying.change("a");
    void staying.flush();
    staying.change("b");
    const done = staying.flush();
    sent[0]!.answer();
    await vi.waitFor(() => expect(sent).toHaveLength(2));
    expect([...stored.values()]).toEqual(["b"]);
    sent[1]!.answer();
    await done;
    expect(stored.size).toBe(0);
    staying.dispose();
  });
});
