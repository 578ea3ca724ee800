// Search hits of locked notes: only a match in the title shows (without an excerpt) until the note is
// unlocked in this run; one that matched in its content alone is left out, since it would tell what
// the note holds.

import type { SearchHit } from "../bindings";

export const LOCKED_SESSIONS_SQL = "SELECT id FROM sessions WHERE locked = 1 AND deleted_at IS NULL";

export function visibleHits(hits: SearchHit[], locked: ReadonlySet<string>, unlocked: ReadonlySet<string>): SearchHit[] {
  return hits.flatMap((hit) => {
    if (hit.entityType !== "session" || !locked.has(hit.id) || unlocked.has(hit.id)) return [hit];
    return hit.title.some((part) => part.match) ? [{ ...hit, excerpt: [] }] : [];
  });
}
