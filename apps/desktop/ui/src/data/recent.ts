// "Recent" in the sidebar: the desktop store's `RecentlyOpenedSessions`, the JSON text of an array of
// session ids, newest first, at most ten; deleted sessions drop out.

import { appCommands } from "../bindings";
import { execute } from "./db";

export const RECENT_LIMIT = 10;
export const RECENT_CHANGED = "brevanto:recent-changed";

/** The stored text as ids; anything but an array of strings reads as empty. */
export function parseRecent(text: string | null): string[] {
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    return Array.isArray(value) ? [...new Set(value.filter((id): id is string => typeof id === "string" && id !== ""))] : [];
  } catch {
    return [];
  }
}

/** The list after `sessionId` was opened: it first, once, the ids of sessions no longer live left out, ten at most. */
export function withOpened(list: string[], sessionId: string, isLive: (id: string) => boolean = () => true): string[] {
  return [sessionId, ...list.filter((id) => id !== sessionId && isLive(id))].slice(0, RECENT_LIMIT);
}

export interface RecentStore {
  get: () => Promise<string | null>;
  set: (text: string) => Promise<null>;
  liveIds: (ids: string[]) => Promise<Set<string>>;
}

let writes: Promise<unknown> = Promise.resolve();

/** Puts a session at the top of the list; writes run one after the other, so none is lost. */
export function recordOpened(sessionId: string, store: RecentStore): Promise<string[]> {
  const write = writes.then(async () => {
    const current = parseRecent(await store.get());
    const live = await store.liveIds(current);
    const next = withOpened(current, sessionId, (id) => live.has(id));
    await store.set(JSON.stringify(next));
    if (typeof window !== "undefined") window.dispatchEvent(new Event(RECENT_CHANGED));
    return next;
  });
  writes = write.catch(() => undefined);
  return write;
}

export async function liveSessionIds(ids: string[]): Promise<Set<string>> {
  if (ids.length === 0) return new Set();
  const rows = await execute<{ id: string }>(`SELECT id FROM sessions WHERE deleted_at IS NULL AND id IN (${ids.map(() => "?").join(", ")})`, ids);
  return new Set(rows.map((row) => row.id));
}

export const bridgeRecent: RecentStore = {
  get: appCommands.getRecentlyOpenedSessions,
  set: appCommands.setRecentlyOpenedSessions,
  liveIds: liveSessionIds,
};
