import { describe, expect, it } from "vitest";
import { buildFolderTree, flattenFolderTree, type FolderCountRow, type FolderRow } from "./tree";
import { folderOfSessionDir, storedFolderPath } from "./paths";

const shape = (nodes: ReturnType<typeof buildFolderTree>): unknown =>
  nodes.map((node) => [node.path, node.rowId, node.sessions, node.total, shape(node.children)]);

describe("the folder tree from rows", () => {
  it("nests by path, sorts each level by name, counts sessions directly and below, and adds folders only sessions or children name", () => {
    const folders: FolderRow[] = [
      { id: "f-work", path: "Work" },
      { id: "f-q3", path: "Work/Q3" },
      { id: "f-b", path: "b" },
      { id: "f-deep", path: "Clients/Acme/2026" }, // its parents have no rows
      { id: "f-later", path: "Work" }, // a second live row of one path: the first one is the folder's
    ];
    const counts: FolderCountRow[] = [
      { folder_path: "Work", sessions: 2 },
      { folder_path: "Work/Q3", sessions: 3 },
      { folder_path: "Archive", sessions: 1 }, // no row: named by its sessions alone
      { folder_path: "Clients/Acme", sessions: 4 },
    ];
    expect(shape(buildFolderTree(folders, counts))).toEqual([
      ["Archive", null, 1, 1, []],
      ["b", "f-b", 0, 0, []],
      ["Clients", null, 0, 4, [["Clients/Acme", null, 4, 4, [["Clients/Acme/2026", "f-deep", 0, 0, []]]]]],
      ["Work", "f-work", 2, 5, [["Work/Q3", "f-q3", 3, 3, []]]],
    ]);
  });

  it("sorts names with numbers as numbers and flattens parents before children", () => {
    const tree = buildFolderTree(
      [{ id: "1", path: "Sprint 10" }, { id: "2", path: "Sprint 9" }, { id: "3", path: "Sprint 9/retro" }, { id: "4", path: "sprint 9b" }],
      [],
    );
    expect(flattenFolderTree(tree).map((node) => [node.path, node.depth])).toEqual([
      ["Sprint 9", 0],
      ["Sprint 9/retro", 1],
      ["sprint 9b", 0],
      ["Sprint 10", 0],
    ]);
  });

  it("is empty without rows", () => {
    expect(buildFolderTree([], [])).toEqual([]);
  });
});

describe("folder paths", () => {
  it.each([
    ["Work", "Work"],
    ["Work\\Q3/", "Work/Q3"],
    ["a/b//", "a/b"],
  ])("stores the accepted %j as %j", (typed, stored) => expect(storedFolderPath(typed)).toBe(stored));

  it.each([
    ["/v/sessions/id-1", ""],
    ["/v/sessions/Work/Q3/id-1", "Work/Q3"],
    ["/v/other/id-1", null],
    ["/v/sessions/Work/id-2", null],
    ["/v/sessions/../id-1", null],
  ])("finds the folder of the session directory %j: %j", (dir, folder) => expect(folderOfSessionDir(dir, "/v/sessions/", "id-1")).toBe(folder));
});
