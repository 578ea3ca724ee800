import { beforeEach, describe, expect, it, vi } from "vitest";
import { memoryStorage } from "../test-storage";

interface DocRow {
  id: string;
  session_id: string;
  body: string;
  updated_at: string;
  deleted_at: string | null;
}

// The session_documents rows the statements below read and write; `beforeWrite` lets a test change a
// row between a read and the conditional write that follows it.
const docs = new Map<string, DocRow>();
let beforeWrite: (() => void) | null = null;
let clock = 0;
const statements: string[] = [];
const versions: string[] = [];

vi.mock("../data/db", () => ({
  execute: async (sql: string, params: unknown[]) => {
    statements.push(sql.split(" ")[0]!);
    if (sql.startsWith("SELECT id, body, updated_at, deleted_at FROM session_documents WHERE id = ?")) {
      const row = docs.get(params[0] as string);
      return row ? [{ ...row }] : [];
    }
    if (sql.startsWith("SELECT id FROM session_documents WHERE session_id = ?"))
      return [...docs.values()].filter((d) => d.session_id === params[0] && d.deleted_at === null).map((d) => ({ id: d.id }));
    if (sql.startsWith("INSERT INTO main.session_document_versions")) {
      versions.push(docs.get(params[0] as string)!.body);
      return [];
    }
    if (sql.startsWith("INSERT INTO main.session_documents")) {
      const [id, sessionId, workspaceOf, body] = params as string[];
      expect(sql).toContain("(id, workspace_id, session_id,");
      expect(workspaceOf).toBe(sessionId);
      if (docs.has(id!)) throw "UNIQUE constraint failed: session_documents.id";
      docs.set(id!, { id: id!, session_id: sessionId!, body: body!, updated_at: `t${++clock}`, deleted_at: null });
      return [{ updated_at: `t${clock}` }];
    }
    if (sql.startsWith("UPDATE main.session_documents")) {
      beforeWrite?.();
      beforeWrite = null;
      const [body, id, seen] = params as string[];
      const row = docs.get(id!);
      if (!row || (sql.includes("AND updated_at = ?") && row.updated_at !== seen)) return [];
      row.body = body!;
      row.updated_at = `t${++clock}`;
      return [{ updated_at: row.updated_at }];
    }
    throw new Error(`unexpected statement ${sql}`);
  },
}));

const { bodyDigest, dropKept, keptSessionIds, readKept, saveKeptNote, saveKeptNoteAnyway, writeKept } = await import("./kept-notes");


const row = (body: string, updatedAt: string, deletedAt: string | null = null): DocRow => ({
  id: "n1",
  session_id: "s1",
  body,
  updated_at: updatedAt,
  deleted_at: deletedAt,
});

beforeEach(() => {
  docs.clear();
  statements.length = 0;
  versions.length = 0;
  beforeWrite = null;
  clock = 100;
});

describe("saving a kept note edit", () => {
  it.each([
    { name: "the note as the edit found it", stored: row("old", "t0"), sent: [], outcome: "saved", body: "mine" },
    { name: "a body this tab sent that landed unacknowledged", stored: row("sent", "t7"), sent: ["sent"], outcome: "saved", body: "mine" },
    { name: "the edit itself, already landed", stored: row("mine", "t7"), sent: [], outcome: "saved", body: "mine" },
    { name: "a note changed elsewhere since", stored: row("theirs", "t7"), sent: ["sent"], outcome: "conflict", body: "theirs" },
    { name: "a note deleted since", stored: row("old", "t0", "t8"), sent: [], outcome: "conflict", body: "old" },
  ])("over $name: $outcome", async ({ stored, sent, outcome, body }) => {
    const storage = memoryStorage();
    docs.set("n1", stored);
    writeKept("s1", { noteId: "n1", body: "mine", base: "t0", sent: sent.map(bodyDigest) }, storage);
    expect((await saveKeptNote("s1", storage)).status).toBe(outcome);
    expect(docs.get("n1")!.body).toBe(body);
    // Forgotten once saved; still kept for the user's choice otherwise.
    expect(readKept("s1", storage) !== null).toBe(outcome === "conflict");
  });

  it("makes the note with the kept id when the session had none, unless one was made elsewhere since", async () => {
    const storage = memoryStorage();
    writeKept("s1", { noteId: "new", body: "first words", base: null, sent: [] }, storage);
    expect(await saveKeptNote("s1", storage)).toEqual({ status: "saved", noteId: "new", updatedAt: "t101" });
    expect(docs.get("new")?.body).toBe("first words");

    docs.set("other", { ...row("theirs", "t0"), id: "other", session_id: "s2" });
    writeKept("s2", { noteId: "mine", body: "mine", base: null, sent: [] }, storage);
    expect(await saveKeptNote("s2", storage)).toEqual({ status: "conflict", reason: "changed" });
    expect(docs.has("mine")).toBe(false);
  });

  it("reads the note again when it changes between the read and the write, and does not overwrite that change", async () => {
    const storage = memoryStorage();
    docs.set("n1", row("old", "t0"));
    writeKept("s1", { noteId: "n1", body: "mine", base: "t0", sent: [] }, storage);
    beforeWrite = () => Object.assign(docs.get("n1")!, { body: "theirs", updated_at: "t9" });
    expect(await saveKeptNote("s1", storage)).toEqual({ status: "conflict", reason: "changed" });
    expect(docs.get("n1")!.body).toBe("theirs");
    expect(statements).toEqual(["SELECT", "UPDATE", "SELECT"]);
  });

  it("runs one save per session at a time, and keeps an edit typed meanwhile", async () => {
    const storage = memoryStorage();
    docs.set("n1", row("old", "t0"));
    writeKept("s1", { noteId: "n1", body: "mine", base: "t0", sent: [] }, storage);
    const [a, b] = [saveKeptNote("s1", storage), saveKeptNote("s1", storage)];
    writeKept("s1", { noteId: "n1", body: "newer", base: "t0", sent: [] }, storage);
    expect((await a).status).toBe("saved");
    expect(await b).toEqual(await a);
    expect(statements.filter((s) => s === "UPDATE")).toHaveLength(1);
    expect(readKept("s1", storage)?.body).toBe("newer");
  });

  it("saves the user's version over a changed note when asked, and lists and drops kept edits", async () => {
    const storage = memoryStorage();
    docs.set("n1", row("theirs", "t7"));
    writeKept("s1", { noteId: "n1", body: "mine", base: "t0", sent: [] }, storage);
    writeKept("s2", { noteId: "n2", body: "other", base: null, sent: [] }, storage);
    storage.setItem("brevanto.bridge.token", "not a note");
    expect(keptSessionIds(storage).sort()).toEqual(["s1", "s2"]);
    await saveKeptNoteAnyway("s1", storage);
    expect(docs.get("n1")!.body).toBe("mine");
    expect(versions).toEqual(["theirs"]);
    dropKept("s2", "a body no longer kept", storage);
    expect(keptSessionIds(storage)).toEqual(["s2"]);
    dropKept("s2", undefined, storage);
    expect(keptSessionIds(storage)).toEqual([]);
    storage.setItem("brevanto.note.kept.s3", "{not json");
    expect(readKept("s3", storage)).toBeNull();
  });
});
