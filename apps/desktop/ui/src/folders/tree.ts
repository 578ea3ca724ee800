// The folder tree of the sidebar and the pickers, made from the database's rows: the live `folders`
// rows and the folders that live sessions name in `folder_path`. A folder named only by sessions, or
// only as the parent of another, is in the tree too.

import { folderName, parentFolder } from "./paths";

export interface FolderRow extends Record<string, unknown> {
  id: string;
  path: string;
}

/** Live sessions per `folder_path`. */
export interface FolderCountRow extends Record<string, unknown> {
  folder_path: string;
  sessions: number;
}

export interface FolderNode {
  path: string;
  name: string;
  /** The `folders` row, or null for a folder that only sessions or sub-folders name. */
  rowId: string | null;
  /** Sessions directly in this folder. */
  sessions: number;
  /** Sessions in this folder and below. */
  total: number;
  depth: number;
  children: FolderNode[];
}

export const FOLDER_ROWS_SQL = "SELECT id, path FROM folders WHERE deleted_at IS NULL AND path <> '' ORDER BY created_at, id";
export const FOLDER_COUNTS_SQL =
  "SELECT folder_path, COUNT(*) AS sessions FROM sessions WHERE deleted_at IS NULL AND folder_path <> '' GROUP BY folder_path";

const byName = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

/** The top-level folders with their sub-folders, each level sorted by name. */
export function buildFolderTree(folders: readonly FolderRow[], counts: readonly FolderCountRow[]): FolderNode[] {
  const nodes = new Map<string, FolderNode>();
  const nodeFor = (path: string): FolderNode => {
    let node = nodes.get(path);
    if (node) return node;
    node = { path, name: folderName(path), rowId: null, sessions: 0, total: 0, depth: path.split("/").length - 1, children: [] };
    nodes.set(path, node);
    const parent = parentFolder(path);
    if (parent !== "") nodeFor(parent).children.push(node);
    return node;
  };
  for (const row of folders) {
    const node = nodeFor(row.path);
    node.rowId ??= row.id; // two live rows of one path: the older one is the folder's
  }
  for (const row of counts) nodeFor(row.folder_path).sessions += Number(row.sessions);
  const roots = [...nodes.values()].filter((node) => node.depth === 0);
  const finish = (level: FolderNode[]): number => {
    level.sort((a, b) => byName.compare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    let sum = 0;
    for (const node of level) {
      node.total = node.sessions + finish(node.children);
      sum += node.total;
    }
    return sum;
  };
  finish(roots);
  return roots;
}

/** Every folder of the tree in display order (parents before their children). */
export function flattenFolderTree(roots: readonly FolderNode[]): FolderNode[] {
  const out: FolderNode[] = [];
  const walk = (level: readonly FolderNode[]) => {
    for (const node of level) {
      out.push(node);
      walk(node.children);
    }
  };
  walk(roots);
  return out;
}
