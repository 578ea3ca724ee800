import { beforeEach, describe, expect, it, vi } from "vitest";
import { memoryStorage } from "../test-storage";
import { BridgeConnectionError, type ConnectionState } from "../bridge";

// The statements the saver sends, each answered by the test.
const sent: { sql: string; params: unknown[]; answer: (rows?: unknown[]) => void; fail: (error: unknown) => void }[] = [];
vi.mock("../data/db", () => ({
  execute: (sql: string, params: unknown[]) =>
    new Promise<unknown[]>((resolve, reject) => sent.push({ sql, params, answer: (rows = []) => resolve(rows), fail: reject })),
}));

const { NoteSaver } = await import("./saver");
const { readKept, bodyDigest } = await import("./kept-notes");


/** A bridge whose connection state the test sets. */
function fakeBridge() {
  const listeners = new Set<(state: ConnectionState) => void>();
  return {
    onStateChange: (listener: (state: ConnectionState) => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set: (state: ConnectionState) => listeners.forEach((listener) => listener(state)),
  };
}

/** Waits for the saver's promises to settle, polling without the default 50 ms pause. */
const until = (check: () => void) => vi.waitFor(check, { interval: 1 });

const note = (id: string, updatedAt = "t0") => ({ id, updated_at: updatedAt });

function saverWith(noteRow: { id: string; updated_at: string } | null, storage = memoryStorage(), bridge = fakeBridge()) {
  const errors: (string | null)[] = [];
  const saver = new NoteSaver("s1", noteRow, (message) => errors.push(message), { storage, bridge });
  return { saver, storage, bridge, errors };
}

beforeEach(() => {
  sent.length = 0;
});

describe("the note saver", () => {
  it("sends a flushed change before flush returns, and later ones after the write under way", async () => {
    const { saver } = saverWith(note("n1"));
    saver.change("first");
    void saver.flush();
    // Sent in the same turn: a page being unloaded gets no later one.
    expect(sent.map((s) => s.params[0])).toEqual(["first"]);

    saver.change("second");
    const done = saver.flush();
    expect(sent).toHaveLength(1);
    sent[0]!.answer([{ updated_at: "t1" }]);
    await until(() => expect(sent.map((s) => s.params[0])).toEqual(["first", "second"]));
    sent[1]!.answer([{ updated_at: "t2" }]);
    await done;
    await saver.dispose();
  });

  it("creates the note row once, with the id it keeps, when changes come while it is being created", async () => {
    const { saver, storage } = saverWith(null);
    saver.change("a");
    void saver.flush();
    saver.change("b");
    const done = saver.flush();
    const id = sent[0]!.params[0];
    expect(readKept("s1", storage)).toMatchObject({ noteId: id, body: "b", base: null });
    sent[0]!.answer([{ updated_at: "t1" }]);
    await until(() => expect(sent).toHaveLength(2));
    sent[1]!.answer([{ updated_at: "t2" }]);
    await done;
    expect(sent.map((s) => s.sql.split(" ")[0])).toEqual(["INSERT", "UPDATE"]);
    expect(sent[1]!.params).toEqual(["b", id]);
    await saver.dispose();
  });

  it("keeps every body typed in the tab until a write of the latest one is acknowledged", async () => {
    const { saver, storage } = saverWith(note("n1"));
    saver.change("typed");
    // Kept at once, before any write: a page killed now leaves it for the tab's next page.
    expect(readKept("s1", storage)).toEqual({ noteId: "n1", body: "typed", base: "t0", sent: [] });
    void saver.flush();
    expect(readKept("s1", storage)?.sent).toEqual([bodyDigest("typed")]); // in flight: may land unacknowledged

    saver.change("more");
    sent[0]!.answer([{ updated_at: "t1" }]);
    // "typed" landed; "more" is still kept, now on the note as "typed" left it.
    await until(() => expect(readKept("s1", storage)).toEqual({ noteId: "n1", body: "more", base: "t1", sent: [] }));
    void saver.flush();
    sent[1]!.answer([{ updated_at: "t2" }]);
    await until(() => expect(storage.stored.size).toBe(0));
    await saver.dispose();
  });

  it("keeps what a lost connection did not save and sends it, over the note it was typed on, when the back end answers again", async () => {
    const { saver, storage, bridge, errors } = saverWith(note("n1"));
    saver.change("while the app quit");
    void saver.flush();
    sent[0]!.fail(new BridgeConnectionError("Connection to the back end was lost"));
    await until(() => expect(errors.at(-1)).toMatch(/kept in this tab/));
    expect(readKept("s1", storage)?.body).toBe("while the app quit");

    bridge.set("connected");
    // Read first: the write may have landed before the connection went.
    await until(() => expect(sent).toHaveLength(2));
    expect(sent[1]!.sql).toMatch(/^SELECT id, body, updated_at, deleted_at FROM session_documents WHERE id = \?/);
    sent[1]!.answer([{ id: "n1", body: "older", updated_at: "t0", deleted_at: null }]);
    await until(() => expect(sent).toHaveLength(3));
    expect(sent[2]!.sql).toMatch(/AND updated_at = \? RETURNING updated_at$/);
    expect(sent[2]!.params).toEqual(["while the app quit", "n1", "t0"]);
    sent[2]!.answer([{ updated_at: "t1" }]);
    await until(() => expect(storage.stored.size).toBe(0));
    expect(errors.at(-1)).toBeNull();
    await saver.dispose();
  });

  it("says a write failed for another reason in words, once with its advice, and keeps the body", async () => {
    for (const [refusal, told] of [
      [
        "error returned from database: (code: 13) database or disk is full",
        "Your latest changes to the note were not saved: The disk is full. Free some space and try again. Keep this window open until they are saved.",
      ],
      ["database is locked", "Your latest changes to the note were not saved: database is locked. Try again. Keep this window open until they are saved."],
    ]) {
      sent.length = 0;
      const { saver, storage, errors } = saverWith(note("n1"));
      saver.change("x");
      void saver.flush();
      sent[0]!.fail(refusal);
      await until(() => expect(errors.at(-1)).toBe(told));
      expect(readKept("s1", storage)?.body).toBe("x");
      await saver.dispose();
    }
  });
});
