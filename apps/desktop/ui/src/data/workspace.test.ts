import { beforeEach, describe, expect, it } from "vitest";
import type { DbBridge } from "./db";
import { createSession } from "./sessions";
import { boundWorkspaceId, forgetBoundWorkspace, sessionWorkspaceId, WORKSPACE_BINDING_SETTING } from "./workspace";

/** A database whose binding read answers `binding` (a thrown value fails it); records the rest. */
function fakeDb(binding: () => unknown[], sessionWorkspace = "") {
  const reads: string[] = [];
  const writes: { sql: string; params: unknown[] }[] = [];
  const db = {
    execute: async (sql: string, params: unknown[]) => {
      if (params[0] === WORKSPACE_BINDING_SETTING) {
        reads.push(sql);
        return binding();
      }
      if (sql.startsWith("SELECT workspace_id FROM sessions")) return [{ workspace_id: sessionWorkspace }];
      writes.push({ sql, params });
      return [];
    },
  } as unknown as DbBridge;
  return { db, reads, writes };
}

beforeEach(() => forgetBoundWorkspace());

describe("the workspace of new rows", () => {
  it("makes sessions in the bound workspace, read once for every create", async () => {
    const { db, reads, writes } = fakeDb(() => [{ workspace_id: "ws-1" }]);
    const plain = await createSession(undefined, db);
    const fromEvent = await createSession("ev-1", db);
    expect(reads).toHaveLength(1);
    expect(writes.map((w) => w.sql)).toEqual([
      expect.stringMatching(/^INSERT INTO sessions \(id, workspace_id, kind, started_at\) VALUES \(\?, \?, 'meeting'/),
      expect.stringMatching(/^INSERT INTO sessions \(id, workspace_id, kind, started_at, event_id, title\) VALUES \(\?, \?, 'meeting'/),
    ]);
    expect(writes.map((w) => w.params)).toEqual([
      [plain, "ws-1"],
      [fromEvent, "ws-1", "ev-1", "ev-1"],
    ]);
  });

  it.each([
    ["no binding", () => []],
    ["a binding that is not JSON (read as NULL)", () => [{ workspace_id: null }]],
    ["a workspace id that is no text", () => [{ workspace_id: 7 }]],
  ])("uses '' (no workspace yet) for %s", async (_name, binding) => {
    expect(await boundWorkspaceId(fakeDb(binding).db)).toBe("");
  });

  it("reads a binding again after a failed read, and after it was forgotten", async () => {
    let answer: () => unknown[] = () => {
      throw "Command plugin:db|execute not allowed by ACL";
    };
    const { db, reads } = fakeDb(() => answer());
    expect(await boundWorkspaceId(db)).toBe("");
    answer = () => [{ workspace_id: "local-1" }];
    expect(await boundWorkspaceId(db)).toBe("local-1");
    answer = () => [{ workspace_id: "account-ws" }];
    expect(await boundWorkspaceId(db)).toBe("local-1");
    forgetBoundWorkspace();
    expect(await boundWorkspaceId(db)).toBe("account-ws");
    expect(reads).toHaveLength(3);
  });

  it.each([
    ["the session's own workspace", "ws-session", "ws-session"],
    ["the bound one for a session without one", "", "ws-1"],
  ])("puts a person met in a session in %s", async (_name, sessionWorkspace, expected) => {
    expect(await sessionWorkspaceId("s1", fakeDb(() => [{ workspace_id: "ws-1" }], sessionWorkspace).db)).toBe(expected);
  });
});
