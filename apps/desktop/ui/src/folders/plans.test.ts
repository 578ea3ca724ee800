// The folder plans against a vault and a database that keep their state in memory, so that each case
// checks what both hold afterwards, not which calls were made.

import { describe, expect, it } from "vitest";
import type { Statement } from "../data/db";
import { createFolder, deleteFolder, moveSession, renameFolder, renameStatements, type FolderDb, type FolderVault } from "./plans";

/** Folders on disk and where each session's directory lies ("" at the top), as the vault keeps them. */
function fakeVault(folders: string[], sessions: Record<string, string>, refuse: Partial<Record<keyof FolderVault, string>> = {}) {
  const disk = { folders: new Set(folders), sessions: { ...sessions } };
  const refused = (step: keyof FolderVault) => {
    if (refuse[step]) throw refuse[step];
  };
  const within = (path: string, folder: string) => path === folder || path.startsWith(`${folder}/`);
  const vault: FolderVault = {
    createFolder: async (path) => {
      refused("createFolder");
      if (path.includes("..")) throw "Path error: folder_path_traversal_not_allowed";
      disk.folders.add(path.replaceAll("\\", "/").replace(/\/+$/, ""));
    },
    renameFolder: async (from, to) => {
      refused("renameFolder");
      if (!disk.folders.has(from)) throw "Path error: folder_source_missing";
      if (disk.folders.has(to)) throw "Path error: folder_target_exists";
      disk.folders = new Set([...disk.folders].map((f) => (within(f, from) ? to + f.slice(from.length) : f)));
      const updates = [];
      for (const [id, folder] of Object.entries(disk.sessions))
        if (within(folder, from)) updates.push({ sessionId: id, folderId: (disk.sessions[id] = to + folder.slice(from.length)) });
      return { updates };
    },
    deleteFolder: async (path) => {
      refused("deleteFolder");
      if (Object.values(disk.sessions).some((f) => within(f, path))) throw "Cannot delete folder containing sessions. Move or delete sessions first.";
      disk.folders = new Set([...disk.folders].filter((f) => !within(f, path)));
    },
    moveSession: async (id, from, target) => {
      refused("moveSession");
      if (disk.sessions[id] !== from) throw "Path error: session_source_missing";
      disk.sessions[id] = target;
      if (target !== "") disk.folders.add(target);
    },
    sessionFolderOnDisk: async (id) => disk.sessions[id] ?? "",
  };
  return { vault, disk };
}

/** A database whose transactions fail on demand; it keeps folder rows and session folder paths. */
function fakeDb(folders: string[], sessions: Record<string, string>) {
  const state = { folders: [...folders], sessions: { ...sessions }, failing: false, statements: [] as Statement[] };
  const db: FolderDb = {
    query: async (sql, params) => {
      const folder = String(params[0]);
      const n = Object.values(state.sessions).filter((f) => f === folder || f.startsWith(`${folder}/`)).length;
      return sql.includes("COUNT(*)") ? [{ n }] : [];
    },
    transaction: async (statements) => {
      if (state.failing) throw "database is locked";
      state.statements.push(...statements);
      for (const { sql, params = [] } of statements) {
        if (sql.startsWith("INSERT INTO main.folders")) state.folders.push(String(params[1]));
        else if (sql.includes("SET deleted_at")) state.folders = state.folders.filter((f) => !(f === params[0] || f.startsWith(`${params[0]}/`)));
        else if (sql.startsWith("UPDATE main.folders SET path")) {
          const [to, from] = params as [string, string];
          state.folders = state.folders.map((f) => (f === from || f.startsWith(`${from}/`) ? to + f.slice(from.length) : f));
        } else if (sql.startsWith("UPDATE main.sessions SET folder_path = ? ||")) {
          const [to, from] = params as [string, string];
          for (const [id, f] of Object.entries(state.sessions)) if (f === from || f.startsWith(`${from}/`)) state.sessions[id] = to + f.slice(from.length);
        } else if (sql.startsWith("UPDATE main.sessions SET folder_path = ?")) state.sessions[String(params[1])] = String(params[0]);
      }
      return statements.map(() => 1);
    },
  };
  return { db, state };
}

describe("creating a folder", () => {
  it("makes it on disk, then a row in the stored form; the vault's refusal changes nothing", async () => {
    const { vault, disk } = fakeVault([], {});
    const { db, state } = fakeDb([], {});
    expect(await createFolder(vault, db, "Work\\Q3/")).toEqual({ ok: true, path: "Work/Q3" });
    expect([...disk.folders]).toEqual(["Work/Q3"]);
    expect(state.folders).toEqual(["Work/Q3"]);

    expect(await createFolder(vault, db, "../out")).toEqual({ ok: false, error: "The folder was not created: a folder name cannot be “.” or “..”." });
    expect(await createFolder(vault, db, "   ")).toEqual({ ok: false, error: "Type a name for the folder." });
    // Inside a folder, its materials directory is no sub-folder; deleting one so named would take its files.
    expect(await createFolder(vault, db, "Work/materials")).toEqual({ ok: false, error: "“materials” is where a folder keeps its files: choose another name for a folder inside one." });
    expect((await createFolder(vault, db, "materials")).ok).toBe(true);
    expect(state.folders).toEqual(["Work/Q3", "materials"]);
    expect([...disk.folders]).toEqual(["Work/Q3", "materials"]);
  });
});

describe("renaming a folder", () => {
  it("moves the folder, its sub-folders' rows and its sessions' folder_path, with the vault's updates", async () => {
    const { vault, disk } = fakeVault(["Work", "Work/Q3", "Other"], { s1: "Work", s2: "Work/Q3" });
    // s3 has no folder on disk; s4 lies in Work on disk though the library filed it in Other.
    disk.sessions.s4 = "Work";
    const { db, state } = fakeDb(["Work", "Work/Q3", "Workshop", "Other"], { s1: "Work", s2: "Work/Q3", s3: "Work", s4: "Other", s5: "Workshop" });
    expect(await renameFolder(vault, db, "Work", "Team/Core")).toEqual({ ok: true, path: "Team/Core" });
    expect(state.folders).toEqual(["Team/Core", "Team/Core/Q3", "Workshop", "Other"]);
    expect(state.sessions).toEqual({ s1: "Team/Core", s2: "Team/Core/Q3", s3: "Team/Core", s4: "Team/Core", s5: "Workshop" });
    expect([...disk.folders].sort()).toEqual(["Other", "Team/Core", "Team/Core/Q3"]);
  });

  it("moves the folder back on disk when the database write fails, and says so when that fails too", async () => {
    const { vault, disk } = fakeVault(["Work"], { s1: "Work" });
    const { db, state } = fakeDb(["Work"], { s1: "Work" });
    state.failing = true;
    expect(await renameFolder(vault, db, "Work", "Team")).toEqual({ ok: false, error: "The folder was not renamed: database is locked." });
    expect([...disk.folders]).toEqual(["Work"]);
    expect(disk.sessions).toEqual({ s1: "Work" });
    expect(state.folders).toEqual(["Work"]);

    // The way back is refused: the folder stays renamed on disk, and the user is told.
    const stuck = fakeVault(["Work"], {});
    let renames = 0;
    stuck.vault.renameFolder = async (_, to) => {
      if (renames++ > 0) throw "Permission denied";
      stuck.disk.folders = new Set([to]);
      return { updates: [] };
    };
    expect(await renameFolder(stuck.vault, db, "Work", "Team")).toEqual({ ok: false, error: "The folder was not renamed: database is locked. The rename could not be undone on disk either: Permission denied." });
  });

  it("keeps everything when the vault refuses, and renames a folder only the library knows in the library", async () => {
    const { vault, disk } = fakeVault(["Work", "Team"], {});
    const { db, state } = fakeDb(["Work", "Team", "Ideas"], {});
    expect(await renameFolder(vault, db, "Work", "Team")).toEqual({ ok: false, error: "The folder was not renamed: a folder of that name exists already." });
    expect(state.statements).toEqual([]);
    expect(await renameFolder(vault, db, "Ideas", "Plans")).toEqual({ ok: true, path: "Plans" });
    expect(state.folders).toEqual(["Work", "Team", "Plans"]);
    expect([...disk.folders]).toEqual(["Work", "Team"]);
  });

  it("matches the folder by its whole path, never a folder that only begins with its name", () => {
    const [folders, sessions] = renameStatements("Work", "Team", []);
    expect(folders!.params).toEqual(["Team", "Work", "Work", "Work", "Work"]);
    expect(sessions!.sql).toContain("(folder_path = ? OR substr(folder_path, 1, length(?) + 1) = ? || '/')");
  });
});

describe("deleting a folder", () => {
  it("refuses one with sessions in the library or on disk, and soft-deletes it with its sub-folders otherwise", async () => {
    const { vault, disk } = fakeVault(["Work", "Work/Q3", "Empty", "Empty/Sub", "Held"], { s9: "Held" });
    const { db, state } = fakeDb(["Work", "Work/Q3", "Empty", "Empty/Sub", "Held"], { s1: "Work/Q3" });
    const holds = "The folder was not deleted: Cannot delete folder containing sessions. Move or delete sessions first.";
    expect(await deleteFolder(vault, db, "Work")).toEqual({ ok: false, error: holds });
    expect(await deleteFolder(vault, db, "Held")).toEqual({ ok: false, error: holds });
    expect(await deleteFolder(vault, db, "Empty")).toEqual({ ok: true, path: "Empty" });
    expect(state.folders).toEqual(["Work", "Work/Q3", "Held"]);
    expect([...disk.folders]).toEqual(["Work", "Work/Q3", "Held"]);
  });

  it("makes the folder again on disk when the database write fails", async () => {
    const { vault, disk } = fakeVault(["Empty"], {});
    const { db, state } = fakeDb(["Empty"], {});
    state.failing = true;
    expect(await deleteFolder(vault, db, "Empty")).toEqual({ ok: false, error: "The folder was removed on disk but not from the library: database is locked." });
    expect([...disk.folders]).toEqual(["Empty"]);
    expect(state.folders).toEqual(["Empty"]);
  });
});

describe("moving a session", () => {
  it.each([
    ["with a folder on disk, from where the disk has it", { s1: "Work" }, "Team", { s1: "Team" }],
    ["without a folder on disk, in the library alone", {}, "Team", {}],
    ["out of every folder", { s1: "Work" }, "", { s1: "" }],
  ])("moves it %s", async (_, onDisk: Record<string, string>, target, diskAfter) => {
    const { vault, disk } = fakeVault(["Work", "Team"], onDisk);
    const { db, state } = fakeDb(["Work", "Team"], { s1: "Work" });
    expect(await moveSession(vault, db, "s1", target)).toEqual({ ok: true, path: target });
    expect(state.sessions.s1).toBe(target);
    expect(disk.sessions).toEqual(diskAfter);
  });

  it("changes nothing when the vault refuses, and moves the folder back when the database write fails", async () => {
    const { vault, disk } = fakeVault(["Work", "Team"], { s1: "Work" }, { moveSession: "Path error: session_target_exists" });
    const { db, state } = fakeDb([], { s1: "Work" });
    expect(await moveSession(vault, db, "s1", "Team")).toEqual({ ok: false, error: "The session was not moved: that folder holds a folder of this session already." });
    expect(state.statements).toEqual([]);

    const second = fakeVault(["Work", "Team"], { s1: "Work" });
    state.failing = true;
    expect(await moveSession(second.vault, db, "s1", "Team")).toEqual({ ok: false, error: "The session was not moved: database is locked." });
    expect(second.disk.sessions).toEqual({ s1: "Work" });
    expect(state.sessions.s1).toBe("Work");
    expect(disk.sessions).toEqual({ s1: "Work" });
  });
});
