// The sidebar's lists: "Recent" (the sessions opened last, from the desktop store), with
// `general.sidebar_show_folder` the folder tree, and with `general.sidebar_show_tags` the tags with a filter.
// They share the height left below the links: each list's heading (and "New folder") stays in view, and
// a list longer than its share scrolls in its own box (`.sidebar-section-body`).

import { useEffect, useState } from "react";
import { useLiveQuery } from "../data/db";
import { bridgeRecent, parseRecent, RECENT_CHANGED } from "../data/recent";
import { sessionTitle, shownTitleSql, type SessionRow } from "../data/sessions";
import { member, useSettings } from "../data/settings";
import { filterTags, SIDEBAR_TAGS_SQL, type SidebarTagRow } from "../data/tags";
import { sessionPath, tagPath, useRoute } from "../routes";
import { Link } from "./Link";
import { FolderTree } from "./FolderTree";

function useRecentIds(): string[] | null {
  const [ids, setIds] = useState<string[] | null>(null);
  useEffect(() => {
    let active = true;
    const read = () =>
      bridgeRecent.get().then(
        (text) => active && setIds(parseRecent(text)),
        (error: unknown) => {
          console.warn("could not read the recent sessions", String(error));
          if (active) setIds([]);
        },
      );
    void read();
    window.addEventListener(RECENT_CHANGED, read);
    return () => {
      active = false;
      window.removeEventListener(RECENT_CHANGED, read);
    };
  }, []);
  return ids;
}

function RecentList() {
  const route = useRoute();
  const ids = useRecentIds() ?? [];
  const placeholders = ids.map(() => "?").join(", ");
  const sessions = useLiveQuery<SessionRow>(
    `SELECT id, ${shownTitleSql()} AS title, created_at, started_at, ended_at FROM sessions WHERE deleted_at IS NULL AND id IN (${placeholders || "NULL"})`,
    ids,
  );
  if (sessions.status !== "ready") return null;
  const byId = new Map(sessions.rows.map((row) => [row.id, row]));
  // In the stored order, newest first; deleted sessions are not shown.
  const rows = ids.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []));
  if (rows.length === 0) return null;
  return (
    <section className="sidebar-section recent" aria-labelledby="recent-heading">
      <h2 id="recent-heading" className="sidebar-heading">
        Recent
      </h2>
      <div className="sidebar-section-body">
        <ul className="nav-list">
          {rows.map((row) => (
            <li key={row.id}>
              <Link href={sessionPath(row.id)} current={route.page === "session" && route.sessionId === row.id} className="sidebar-link">
                <span className="sidebar-link-name">{sessionTitle(row.title)}</span>
              </Link>
            </li>
          ))}
        </ul>
      </div>
    </section>
  );
}

function TagList() {
  const route = useRoute();
  const tags = useLiveQuery<SidebarTagRow>(SIDEBAR_TAGS_SQL);
  const [filter, setFilter] = useState("");
  return (
    <section className="sidebar-section" aria-labelledby="tags-heading">
      <h2 id="tags-heading" className="sidebar-heading">
        Tags
      </h2>
      <div className="sidebar-section-body">
        {tags.status === "error" && <p className="error-text">Could not load the tags: {tags.message}</p>}
        {tags.status === "ready" && tags.rows.length === 0 && <p className="muted hint">No tags yet. Add one on a session's page.</p>}
        {tags.status === "ready" && tags.rows.length > 0 && (
          <>
            <input type="search" className="sidebar-filter" aria-label="Filter tags" placeholder="Filter tags" value={filter} onChange={(event) => setFilter(event.target.value)} />
            <ul className="nav-list">
              {filterTags(tags.rows, filter).map((tag) => (
                <li key={tag.id}>
                  <Link href={tagPath(tag.id)} current={route.page === "main" && route.tag === tag.id} className="sidebar-link">
                    <span className="sidebar-link-name">{tag.name}</span> <span className="muted count">{tag.sessions}</span>
                  </Link>
                </li>
              ))}
            </ul>
            {filterTags(tags.rows, filter).length === 0 && <p className="muted hint">No tag matches “{filter.trim()}”.</p>}
          </>
        )}
      </div>
    </section>
  );
}

export function SidebarLists() {
  const [settings] = useSettings();
  const showTags = settings.status === "ready" && member<boolean>(settings.document, "general", "sidebar_show_tags");
  const showFolders = settings.status === "ready" && member<boolean>(settings.document, "general", "sidebar_show_folder");
  return (
    <div className="sidebar-lists">
      <RecentList />
      {showFolders && <FolderTree />}
      {showTags && <TagList />}
    </div>
  );
}
