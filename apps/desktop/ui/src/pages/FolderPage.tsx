// A folder of the library ("/app/folder?path="): its place in the tree, its sessions and
// sub-folders, the chat's instructions for it and its materials.

import "../folders/folders.css";
import { Link } from "../components/Link";
import { SessionLink } from "../components/SessionLink";
import { useLiveQuery } from "../data/db";
import { useDatePrefs } from "../data/dates";
import { shownDateSql, shownTitleSql, type SessionRow } from "../data/sessions";
import { folderName, parentFolder } from "../folders/paths";
import { flattenFolderTree } from "../folders/tree";
import { useFolderTree } from "../folders/use-folders";
import { folderPagePath } from "../routes";
import { FolderActions } from "./folder/FolderActions";
import { FolderInstructions } from "./folder/FolderInstructions";
import { FolderMaterials } from "./folder/FolderMaterials";

const sessions = (n: number) => (n === 1 ? "1 session" : `${n} sessions`);

/** "3 sessions", or "3 sessions: 1 here, 2 in sub-folders". */
function sessionCount(here: number, total: number): string {
  return total === here ? sessions(total) : `${sessions(total)}: ${here} here, ${total - here} in sub-folders`;
}

function Breadcrumbs({ path }: { path: string }) {
  const segments = path.split("/");
  return (
    <nav aria-label="Location" className="folder-breadcrumbs">
      <Link href="/app">Sessions</Link>
      {segments.slice(0, -1).map((segment, index) => (
        <span key={index}>
          {" / "}
          <Link href={folderPagePath(segments.slice(0, index + 1).join("/"))}>{segment}</Link>
        </span>
      ))}
    </nav>
  );
}

function FolderSessions({ path }: { path: string }) {
  const dates = useDatePrefs();
  const sessions = useLiveQuery<SessionRow>(
    `SELECT id, ${shownTitleSql()} AS title, created_at, started_at, ended_at FROM sessions WHERE deleted_at IS NULL AND folder_path = ? ORDER BY ${shownDateSql()} DESC, id DESC`,
    [path],
  );
  return (
    <section className="panel folder-panel" aria-labelledby="folder-sessions-heading">
      <h2 id="folder-sessions-heading">Sessions</h2>
      {sessions.status === "error" && <p className="error-text">Could not load the sessions: {sessions.message}</p>}
      {sessions.status === "ready" && sessions.rows.length === 0 && (
        <p className="muted empty-inline">No sessions in this folder. Move one here with “Folder” on its page.</p>
      )}
      {sessions.status === "ready" && sessions.rows.length > 0 && (
        <ul className="session-list">
          {sessions.rows.map((row) => (
            <li key={row.id}>
              <SessionLink row={row} dates={dates} />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function FolderPage({ path }: { path: string }) {
  const tree = useFolderTree();
  if (tree.status === "loading")
    return (
      <main className="page">
        <p className="muted" role="status">Loading the folder…</p>
      </main>
    );
  if (tree.status === "error")
    return (
      <main className="page">
        <h1>Folder</h1>
        <p className="error-text" role="alert">Could not load this folder: {tree.message}</p>
      </main>
    );
  const node = flattenFolderTree(tree.rows).find((folder) => folder.path === path);
  if (!node)
    return (
      <main className="page">
        <h1>Folder not found</h1>
        <p className="muted">This folder does not exist or was deleted.</p>
      </main>
    );
  return (
    <main className="page folder-page">
      <header className="page-header">
        <Breadcrumbs path={path} />
        <h1>{folderName(path)}</h1>
        <p className="muted">{sessionCount(node.sessions, node.total)}</p>
        <FolderActions key={path} path={path} name={node.name} parent={parentFolder(path)} />
      </header>
      {node.children.length > 0 && (
        <section className="panel folder-panel" aria-labelledby="folder-children-heading">
          <h2 id="folder-children-heading">Sub-folders</h2>
          <ul className="nav-list">
            {node.children.map((child) => (
              <li key={child.path}>
                <Link href={folderPagePath(child.path)} className="sidebar-link">
                  <span>{child.name}</span> <span className="muted count">{child.total}</span>
                </Link>
              </li>
            ))}
          </ul>
        </section>
      )}
      <FolderSessions path={path} />
      <FolderInstructions key={`instructions-${path}`} path={path} />
      <FolderMaterials key={`materials-${path}`} path={path} />
    </main>
  );
}
