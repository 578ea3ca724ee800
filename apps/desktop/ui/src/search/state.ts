// The search page's state: what is asked (the route's q, types, from and to), the query sent to
// `plugin:search|search` for it, and the controller that runs it as the user types (150 ms debounce;
// a newer request supersedes older answers), loads further pages and keeps the index's status.

import { wallTimeInstant } from "../data/dates";
import { errorText } from "../pages/settings/controls";
import { searchCommands, type EntityType, type SearchHit, type SearchQuery, type SearchStatus } from "../bindings";

export const ENTITY_TYPES: readonly EntityType[] = ["session", "human", "organization"];
export const DEBOUNCE_MS = 150;
export const PAGE_SIZE = 20;
/** The largest `offset` the back end takes. */
export const MAX_OFFSET = 1000;
/** How often the index's status is read again while it is being prepared. */
export const STATUS_POLL_MS = 2000;

export interface SearchParams {
  q: string;
  /** The kinds asked for; empty for all. */
  types: EntityType[];
  /** Calendar days "YYYY-MM-DD" as the form holds them (`to` inclusive); empty for open. */
  from: string;
  to: string;
}

export const NO_PARAMS: SearchParams = { q: "", types: [], from: "", to: "" };

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

function validDay(text: string | null): string {
  if (text === null) return "";
  const parts = DAY.exec(text);
  if (!parts) return "";
  const [y, m, d] = [Number(parts[1]), Number(parts[2]), Number(parts[3])];
  const date = new Date(Date.UTC(y, m - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === m - 1 && date.getUTCDate() === d ? text : "";
}

/** The route's query ("q=&types=&from=&to="); unknown kinds and bad days are left out. */
export function parseSearchParams(query: string): SearchParams {
  const search = new URLSearchParams(query);
  const types = (search.get("types") ?? "")
    .split(",")
    .filter((type, index, all): type is EntityType => ENTITY_TYPES.includes(type as EntityType) && all.indexOf(type) === index);
  return { q: search.get("q") ?? "", types, from: validDay(search.get("from")), to: validDay(search.get("to")) };
}

/** The search page's path for `params` (empty members left out). */
export function searchPath(params: SearchParams): string {
  const search = new URLSearchParams();
  search.set("q", params.q);
  if (params.types.length > 0) search.set("types", params.types.join(","));
  if (params.from) search.set("from", params.from);
  if (params.to) search.set("to", params.to);
  return `/app/search?${search.toString()}`;
}

/** The first instant of calendar day `day` ("YYYY-MM-DD", `plusDays` later) in the zone, as RFC 3339 UTC; null for a bad day. */
export function dayStart(day: string, timeZone: string | null, plusDays = 0): string | null {
  const parts = DAY.exec(validDay(day));
  if (!parts) return null;
  const midnight = Date.UTC(Number(parts[1]), Number(parts[2]) - 1, Number(parts[3]) + plusDays);
  return new Date(wallTimeInstant(midnight, timeZone)).toISOString().replace(".000Z", "Z");
}

export type DateRange = { createdFrom?: string; createdTo?: string } | { error: string };

/** The form's days as the query's range: from the first day's start to the start of the day after the last (exclusive). */
export function dateRange(from: string, to: string, timeZone: string | null): DateRange {
  if (from && to && from > to) return { error: "The first day is after the last day. Change one of them." };
  const range: { createdFrom?: string; createdTo?: string } = {};
  const start = from ? dayStart(from, timeZone) : null;
  const end = to ? dayStart(to, timeZone, 1) : null;
  if (start) range.createdFrom = start;
  if (end) range.createdTo = end;
  return range;
}

/** The query for `params` at `offset`; null when there is nothing to ask (no words and no filter). */
export function buildQuery(params: SearchParams, timeZone: string | null, offset = 0): SearchQuery | { error: string } | null {
  const text = params.q.trim() === "" ? "" : params.q;
  const range = dateRange(params.from, params.to, timeZone);
  if ("error" in range) return range;
  const filtered = params.types.length > 0 || range.createdFrom !== undefined || range.createdTo !== undefined;
  if (text === "" && !filtered) return null;
  const query: SearchQuery = { text, limit: PAGE_SIZE, offset, ...range };
  if (params.types.length > 0) query.entityTypes = [...params.types];
  return query;
}

export type SearchView =
  | { phase: "empty" }
  | { phase: "invalid"; message: string }
  | { phase: "searching" }
  | { phase: "error"; message: string }
  | { phase: "ready"; hits: SearchHit[]; hasMore: boolean; loadingMore: boolean; moreError: string | null };

export type StatusView = { kind: "unknown" } | { kind: "unavailable" } | { kind: "preparing"; pending: number; rebuilding: boolean } | { kind: "ready" };

export interface SearchBackend {
  search: (query: SearchQuery) => Promise<{ hits: SearchHit[]; hasMore: boolean }>;
  searchStatus: () => Promise<SearchStatus>;
}

export const bridgeSearch: SearchBackend = searchCommands;

export function statusView(status: SearchStatus): StatusView {
  if (!status.available) return { kind: "unavailable" };
  if (status.rebuilding || status.pending > 0) return { kind: "preparing", pending: status.pending, rebuilding: status.rebuilding };
  return { kind: "ready" };
}

/** The notice of an index being prepared. */
export function preparingText(pending: number): string {
  if (pending <= 0) return "Search is still being prepared.";
  return `Search is still being prepared: ${pending} ${pending === 1 ? "change" : "changes"} left`;
}

const hitKey = (hit: SearchHit) => `${hit.entityType}:${hit.id}`;

/**
 * Runs the searches of one page. `update` is called with every change of what is asked; the search
 * starts 150 ms after the last change (`runNow` at once). Only the newest request's answer is shown;
 * `loadMore` asks for the next page of that same request. The status is read at the first `update`,
 * with every search and again every 2 s while the index is being prepared; while the index grows
 * (what is left to prepare changed since the last read) and once it is ready the search is run again,
 * unless further pages were loaded.
 */
export class SearchController {
  private params: SearchParams = NO_PARAMS;
  private timeZone: string | null = null;
  private generation = 0;
  private nextOffset = 0;
  /** The request whose answer is shown. */
  private shown: { generation: number; params: SearchParams; timeZone: string | null } | null = null;
  private debounce: ReturnType<typeof setTimeout> | null = null;
  private statusTimer: ReturnType<typeof setTimeout> | null = null;
  private statusGeneration = 0;
  private disposed = false;
  view: SearchView = { phase: "empty" };
  status: StatusView = { kind: "unknown" };

  constructor(
    private readonly backend: SearchBackend,
    private readonly onChange: () => void,
  ) {}

  update(params: SearchParams, timeZone: string | null): void {
    const same = JSON.stringify([params, timeZone]) === JSON.stringify([this.params, this.timeZone]);
    this.params = params;
    this.timeZone = timeZone;
    // The page tells the index's state before anything is typed too.
    if (this.statusGeneration === 0) this.readStatus(false);
    if (same && this.view.phase !== "empty") return;
    this.schedule(DEBOUNCE_MS);
  }

  /** Runs the current request now (Enter in the field). */
  runNow(): void {
    this.schedule(0);
  }

  private schedule(delayMs: number): void {
    if (this.debounce !== null) clearTimeout(this.debounce);
    this.debounce = null;
    const query = buildQuery(this.params, this.timeZone);
    // A newer request: whatever is still on its way is of no use any more.
    const generation = ++this.generation;
    if (query === null) return this.set({ phase: "empty" });
    if ("error" in query) return this.set({ phase: "invalid", message: query.error });
    if (this.view.phase !== "ready") this.set({ phase: "searching" });
    if (delayMs === 0) return void this.run(generation, query);
    this.debounce = setTimeout(() => {
      this.debounce = null;
      void this.run(generation, query);
    }, delayMs);
  }

  private async run(generation: number, query: SearchQuery): Promise<void> {
    const asked = { generation, params: this.params, timeZone: this.timeZone };
    this.readStatus(false);
    try {
      const answer = await this.backend.search(query);
      if (generation !== this.generation || this.disposed) return;
      this.shown = asked;
      this.nextOffset = PAGE_SIZE;
      this.set({ phase: "ready", hits: unique(answer.hits), hasMore: answer.hasMore && this.nextOffset <= MAX_OFFSET, loadingMore: false, moreError: null });
    } catch (error) {
      if (generation !== this.generation || this.disposed) return;
      this.set({ phase: "error", message: errorText(error) });
    }
  }

  /** Asks for the next page of the answer shown; nothing while one is on its way or there is no more. */
  async loadMore(): Promise<void> {
    const view = this.view;
    if (view.phase !== "ready" || !view.hasMore || view.loadingMore) return;
    // While a newer request waits, the next page of the older answer is of no use.
    const shown = this.shown;
    if (shown === null || shown.generation !== this.generation) return;
    const query = buildQuery(shown.params, shown.timeZone, this.nextOffset);
    if (query === null || "error" in query) return;
    const generation = this.generation;
    this.set({ ...view, loadingMore: true, moreError: null });
    try {
      const answer = await this.backend.search(query);
      if (generation !== this.generation || this.disposed || this.view.phase !== "ready") return;
      // Pages are asked by offset: one that comes back shorter (hits dropped as deleted) still moves on by a page.
      this.nextOffset += PAGE_SIZE;
      const hits = unique([...this.view.hits, ...answer.hits]);
      this.set({ phase: "ready", hits, hasMore: answer.hasMore && this.nextOffset <= MAX_OFFSET, loadingMore: false, moreError: null });
    } catch (error) {
      if (generation !== this.generation || this.disposed || this.view.phase !== "ready") return;
      this.set({ ...this.view, loadingMore: false, moreError: errorText(error) });
    }
  }

  /** `polled`: the 2-s read while the index is prepared, after which a grown index is searched again. */
  private readStatus(polled: boolean): void {
    if (this.statusTimer !== null) clearTimeout(this.statusTimer);
    this.statusTimer = null;
    const generation = ++this.statusGeneration;
    this.backend.searchStatus().then(
      (status) => {
        if (generation !== this.statusGeneration || this.disposed) return;
        const before = this.status;
        this.status = statusView(status);
        this.onChange();
        // Only the first page is asked again: pages loaded further would be lost.
        const searchAgain = this.view.phase === "ready" && this.nextOffset <= PAGE_SIZE;
        if (this.status.kind === "preparing") {
          const grown = polled && before.kind === "preparing" && before.pending !== this.status.pending;
          if (grown && searchAgain) return this.schedule(0);
          this.statusTimer = setTimeout(() => {
            this.statusTimer = null;
            this.readStatus(true);
          }, STATUS_POLL_MS);
        } else if (before.kind === "preparing" && this.status.kind === "ready" && this.view.phase === "ready") {
          // The index has caught up: what is shown may miss hits.
          this.schedule(0);
        }
      },
      (error: unknown) => {
        if (generation !== this.statusGeneration || this.disposed) return;
        console.warn("could not read the search status", errorText(error));
      },
    );
  }

  dispose(): void {
    this.disposed = true;
    if (this.debounce !== null) clearTimeout(this.debounce);
    if (this.statusTimer !== null) clearTimeout(this.statusTimer);
  }

  private set(view: SearchView): void {
    this.view = view;
    this.onChange();
  }
}

function unique(hits: SearchHit[]): SearchHit[] {
  const seen = new Set<string>();
  return hits.filter((hit) => {
    const key = hitKey(hit);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export type HitGroup = { type: EntityType; heading: string; hits: SearchHit[] };

const GROUP_HEADINGS: Record<EntityType, string> = { session: "Sessions", human: "People", organization: "Organisations" };

/** The hits grouped as Sessions, People and Organisations, each in the order of rank; empty groups left out. */
export function groupHits(hits: SearchHit[]): HitGroup[] {
  return ENTITY_TYPES.map((type) => ({ type, heading: GROUP_HEADINGS[type], hits: hits.filter((hit) => hit.entityType === type) })).filter(
    (group) => group.hits.length > 0,
  );
}
