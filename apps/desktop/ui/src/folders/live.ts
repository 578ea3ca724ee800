// The folder plans' vault and database through the bridge.

import { fsSyncCommands, settingsCommands } from "../bindings";
import { execute, executeTransaction } from "../data/db";
import { folderOfSessionDir } from "./paths";
import type { FolderDb, FolderVault } from "./plans";

export const bridgeFolderVault: FolderVault = {
  createFolder: (path) => fsSyncCommands.createFolder(path),
  renameFolder: (oldPath, newPath) => fsSyncCommands.renameFolder(oldPath, newPath),
  deleteFolder: (path) => fsSyncCommands.deleteFolder(path),
  moveSession: (sessionId, from, target) => fsSyncCommands.moveSession(sessionId, from, target),
  sessionFolderOnDisk: async (sessionId) => {
    const [dir, base] = await Promise.all([fsSyncCommands.sessionDir(sessionId), settingsCommands.vaultBase()]);
    const folder = folderOfSessionDir(dir, `${base.replace(/\/+$/, "")}/sessions`, sessionId);
    if (folder === null) throw "The session's folder is not inside the library's sessions folder";
    return folder;
  },
};

export const bridgeFolderDb: FolderDb = {
  query: (sql, params) => execute(sql, params),
  transaction: (statements) => executeTransaction(statements),
};
