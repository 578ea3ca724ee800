// The live folder tree of the library (rows of `folders` and the folders sessions name).

import { useMemo } from "react";
import { useLiveQuery, type LiveQueryState } from "../data/db";
import { buildFolderTree, FOLDER_COUNTS_SQL, FOLDER_ROWS_SQL, type FolderCountRow, type FolderNode, type FolderRow } from "./tree";

export function useFolderTree(): LiveQueryState<FolderNode> {
  const folders = useLiveQuery<FolderRow>(FOLDER_ROWS_SQL);
  const counts = useLiveQuery<FolderCountRow>(FOLDER_COUNTS_SQL);
  return useMemo((): LiveQueryState<FolderNode> => {
    if (folders.status === "error") return folders;
    if (counts.status === "error") return counts;
    if (folders.status === "loading" || counts.status === "loading") return { status: "loading" };
    return { status: "ready", rows: buildFolderTree(folders.rows, counts.rows) };
  }, [folders, counts]);
}
