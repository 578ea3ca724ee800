// The tasks page's sources and paging: the `read_path` paths of a GitHub or Linear connection's
// collections (repositories, teams) and of one collection's tickets, and a list read page by page
// ("Load more" passes the last page's `next_cursor` back). A list asked again with another key (a
// new search) starts over, and an answer to a request made for an older key is dropped.

import type { CollectionRef } from "../bindings";
import type { TicketIntegration } from "../connections/connections";

/** The path of a connection's collections: GitHub repositories or Linear teams. */
export function collectionsPath(provider: TicketIntegration, connectionId: string): string {
  return provider === "github" ? `github/${connectionId}/repos` : `linear/${connectionId}/teams`;
}

/** Where one collection's tickets are read from. */
export type TicketSource =
  | { provider: "github"; connectionId: string; owner: string; repo: string }
  | { provider: "linear"; connectionId: string; teamId: string };

/**
 * The tickets' source of a collection listed for a connection; null for a GitHub collection whose
 * key (or name) is not "owner/repo", or any segment that would not stand alone in a path.
 */
export function ticketSource(provider: TicketIntegration, connectionId: string, collection: CollectionRef): TicketSource | null {
  const plain = (segment: string) => segment !== "" && !segment.includes("/");
  if (!plain(connectionId)) return null;
  if (provider === "linear") return plain(collection.id) ? { provider, connectionId, teamId: collection.id } : null;
  const [owner, repo, ...rest] = (collection.key ?? collection.name).split("/");
  return owner !== undefined && repo !== undefined && rest.length === 0 && plain(owner) && plain(repo) ? { provider, connectionId, owner, repo } : null;
}

/** The `read_path` path of a source's tickets. */
export function ticketsPath(source: TicketSource): string {
  return source.provider === "github"
    ? `github/${source.connectionId}/repos/${source.owner}/${source.repo}/tickets`
    : `linear/${source.connectionId}/teams/${source.teamId}/tickets`;
}

/** A source as the tasks page's query holds it, and back. */
export function sourceQuery(source: TicketSource, name: string): string {
  const query = new URLSearchParams({ provider: source.provider, connection: source.connectionId });
  if (source.provider === "github") {
    query.set("owner", source.owner);
    query.set("repo", source.repo);
  } else query.set("team", source.teamId);
  query.set("name", name);
  return query.toString();
}

export function sourceFromQuery(search: string): { source: TicketSource; name: string } | null {
  const query = new URLSearchParams(search);
  const connectionId = query.get("connection") ?? "";
  const name = query.get("name") ?? "";
  const provider = query.get("provider");
  if (provider === "github") {
    const source = ticketSource("github", connectionId, { id: "", name: `${query.get("owner") ?? ""}/${query.get("repo") ?? ""}`, key: null, url: null });
    return source?.provider === "github" ? { source, name: name || `${source.owner}/${source.repo}` } : null;
  }
  if (provider === "linear") {
    const source = ticketSource("linear", connectionId, { id: query.get("team") ?? "", name, key: null, url: null });
    return source === null ? null : { source, name: name || "Team" };
  }
  return null;
}

/** A list read page by page. `key` names what is asked (the source and search); `asking` the request under way. */
export interface Paged<T> {
  key: string;
  items: T[];
  nextCursor: string | null;
  /** Whether a page is under way, and whether it is the first. */
  asking: "first" | "more" | null;
  /** The last page that could not be read, as the user reads it. */
  problem: string | null;
  /** Counts the requests made, so that a late answer to an older one is known. */
  request: number;
}

export function emptyPaged<T>(key: string): Paged<T> {
  return { key, items: [], nextCursor: null, asking: null, problem: null, request: 0 };
}

/** A request of the first page for `key` (starting over), or of the next page of the same key. */
export function ask<T>(list: Paged<T>, key: string, more: boolean): { list: Paged<T>; cursor: string | null } | null {
  if (more) {
    if (list.key !== key || list.nextCursor === null || list.asking !== null) return null;
    return { list: { ...list, asking: "more", problem: null, request: list.request + 1 }, cursor: list.nextCursor };
  }
  return { list: { ...emptyPaged<T>(key), asking: "first", request: list.request + 1 }, cursor: null };
}

/** An answer to request `request`: a page appended (items already shown are not shown twice) or its problem. */
export function answered<T>(
  list: Paged<T>,
  request: number,
  answer: { page: { items: T[]; next_cursor: string | null } } | { problem: string },
  idOf: (item: T) => string,
): Paged<T> {
  if (request !== list.request) return list;
  if ("problem" in answer) return { ...list, asking: null, problem: answer.problem };
  const seen = new Set(list.items.map(idOf));
  const fresh = answer.page.items.filter((item) => !seen.has(idOf(item)));
  // A cursor that leads nowhere new ends the list rather than offering the same page again.
  const nextCursor = answer.page.next_cursor !== null && answer.page.next_cursor !== "" && (fresh.length > 0 || list.items.length === 0) ? answer.page.next_cursor : null;
  return { ...list, items: [...list.items, ...fresh], nextCursor, asking: null, problem: null };
}

/** What the user reads for a failed ticket command. */
export function ticketProblem(error: unknown): string {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  if (text.includes("not authenticated")) return "Sign in again to see your tasks.";
  if (text.includes("Error Response: status: 401")) return "Your session was refused. Sign in again to see your tasks.";
  if (text.startsWith("api error:")) return "The cloud service could not list these. Try again in a moment.";
  return "These could not be read. Try again in a moment.";
}
