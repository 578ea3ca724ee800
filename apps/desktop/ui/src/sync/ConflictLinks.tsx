// The way to the "Sync conflicts" page, for the places that offer it (Settings > Sync): a link, with
// the number of open conflicts when there are any.

import { Link } from "../components/Link";
import { useLiveQuery } from "../data/db";
import { SESSION_HAS_OPEN_CONFLICT_SQL } from "./conflicts";
import "./conflicts.css";

export const SYNC_CONFLICTS_PATH = "/app/sync-conflicts";

export function SyncConflictsLink({ className }: { className?: string }) {
  const open = useLiveQuery<{ open: number }>("SELECT count(*) AS open FROM e2ee_field_conflicts WHERE resolved_at IS NULL");
  const count = open.status === "ready" ? Number(open.rows[0]?.open ?? 0) : 0;
  return (
    <Link href={SYNC_CONFLICTS_PATH} className={className}>
      {count > 0 ? `Sync conflicts (${count} open)` : "Sync conflicts"}
    </Link>
  );
}

/** On a session page: a note when one of the session's rows has an open conflict. */
export function SessionConflictMarker({ sessionId }: { sessionId: string }) {
  const open = useLiveQuery<{ open: number }>(SESSION_HAS_OPEN_CONFLICT_SQL, [sessionId]);
  if (open.status !== "ready" || !open.rows[0]?.open) return null;
  return (
    <p className="notice-box session-conflict-marker" role="note">
      A value in this session lost to an edit made at the same time on another computer.{" "}
      <Link href={SYNC_CONFLICTS_PATH}>Review sync conflicts</Link>
    </p>
  );
}
