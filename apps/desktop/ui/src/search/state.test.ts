import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SearchHit, SearchQuery, SearchStatus } from "../bindings";
import { Highlighted } from "./Highlighted";
import {
  buildQuery,
  dateRange,
  DEBOUNCE_MS,
  groupHits,
  NO_PARAMS,
  PAGE_SIZE,
  parseSearchParams,
  preparingText,
  SearchController,
  searchPath,
  STATUS_POLL_MS,
  type SearchParams,
} from "./state";

const hit = (id: string, entityType: SearchHit["entityType"] = "session"): SearchHit => ({
  entityType,
  id,
  title: [{ text: id, match: true }],
  excerpt: [],
  score: 1,
  createdAt: "2026-03-01T10:00:00.000Z",
});

type Pending = { query: SearchQuery; resolve: (answer: { hits: SearchHit[]; hasMore: boolean }) => void; reject: (error: unknown) => void };

/** A back end whose answers the test hands out, in any order. */
function fakeBackend(status: SearchStatus = { available: true, rebuilding: false, pending: 0 }) {
  const asked: Pending[] = [];
  const backend = {
    status,
    statusCalls: 0,
    search: (query: SearchQuery) => new Promise<{ hits: SearchHit[]; hasMore: boolean }>((resolve, reject) => asked.push({ query, resolve, reject })),
    searchStatus: async () => {
      backend.statusCalls++;
      return backend.status;
    },
  };
  return { backend, asked };
}

const params = (q: string, more: Partial<SearchParams> = {}): SearchParams => ({ ...NO_PARAMS, q, ...more });

describe("the search controller", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("waits 150 ms after the last change, and shows only the newest request's answer", async () => {
    const { backend, asked } = fakeBackend();
    const controller = new SearchController(backend, () => {});
    controller.update(params("r"), null);
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS - 1);
    controller.update(params("ro"), null);
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS - 1);
    expect(asked).toHaveLength(0);
    expect(controller.view.phase).toBe("searching");
    await vi.advanceTimersByTimeAsync(1);
    expect(asked.map((a) => a.query.text)).toEqual(["ro"]);

    // A newer request is sent before the older one answers: the older answer is dropped.
    controller.update(params("road"), null);
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    asked[1]!.resolve({ hits: [hit("new")], hasMore: false });
    await vi.advanceTimersByTimeAsync(0);
    asked[0]!.resolve({ hits: [hit("old")], hasMore: false });
    asked[0]!.reject("late failure");
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.view).toMatchObject({ phase: "ready", hits: [{ id: "new" }] });

    // Enter runs at once; clearing the words shows the empty state and drops what is on its way.
    controller.update(params("roadmap"), null);
    controller.runNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(asked.map((a) => a.query.text)).toEqual(["ro", "road", "roadmap"]);
    controller.update(params(""), null);
    asked[2]!.resolve({ hits: [hit("late")], hasMore: false });
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    expect(controller.view).toEqual({ phase: "empty" });
    expect(asked).toHaveLength(3);
  });

  it("pages by offset, moving on a page even when one comes back short, and keeps each hit once", async () => {
    const { backend, asked } = fakeBackend();
    const controller = new SearchController(backend, () => {});
    controller.update(params("plan"), null);
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    asked[0]!.resolve({ hits: [hit("a"), hit("b")], hasMore: true });
    await vi.advanceTimersByTimeAsync(0);

    const more = controller.loadMore();
    void controller.loadMore(); // a second call while the page is on its way asks nothing
    expect(asked.map((a) => a.query.offset)).toEqual([0, PAGE_SIZE]);
    asked[1]!.resolve({ hits: [hit("b"), hit("c")], hasMore: true });
    await more;
    expect(controller.view).toMatchObject({ phase: "ready", hits: [{ id: "a" }, { id: "b" }, { id: "c" }], hasMore: true });

    // The next page of the answer shown is not asked while a newer request waits for its debounce.
    controller.update(params("plans"), null);
    await controller.loadMore();
    expect(asked).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    asked[2]!.resolve({ hits: [hit("x")], hasMore: true });
    await vi.advanceTimersByTimeAsync(0);
    const failed = controller.loadMore();
    expect(asked[3]!.query).toMatchObject({ text: "plans", offset: PAGE_SIZE });
    asked[3]!.reject("search took too long; try more specific words");
    await failed;
    expect(controller.view).toMatchObject({ hits: [{ id: "x" }], loadingMore: false, moreError: "search took too long; try more specific words" });
  });

  it("tells the index's status, reads it again while it is prepared, and searches again as it grows and once it is ready", async () => {
    const { backend, asked } = fakeBackend({ available: true, rebuilding: true, pending: 0 });
    const controller = new SearchController(backend, () => {});
    // Told before anything is typed.
    controller.update(NO_PARAMS, null);
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.status).toEqual({ kind: "preparing", pending: 0, rebuilding: true });
    expect(asked).toHaveLength(0);
    controller.update(params("budget"), null);
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    asked[0]!.resolve({ hits: [], hasMore: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.status).toEqual({ kind: "preparing", pending: 0, rebuilding: true });

    // Unchanged: not asked again.
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    expect(asked).toHaveLength(1);
    // The index grows: asked again at once, polled on.
    backend.status = { available: true, rebuilding: true, pending: 1234 };
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    expect(controller.status).toMatchObject({ kind: "preparing", pending: 1234 });
    expect(asked).toHaveLength(2);
    asked[1]!.resolve({ hits: [hit("s1")], hasMore: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.view).toMatchObject({ phase: "ready", hits: [hit("s1")] });
    backend.status = { available: true, rebuilding: false, pending: 0 };
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS);
    expect(controller.status).toEqual({ kind: "ready" });
    expect(asked.map((a) => a.query.text)).toEqual(["budget", "budget", "budget"]);
    const calls = backend.statusCalls;
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS * 3);
    expect(backend.statusCalls).toBe(calls); // ready: no more polling

    backend.status = { available: false, rebuilding: false, pending: 0 };
    controller.update(params("budgets"), null);
    await vi.advanceTimersByTimeAsync(DEBOUNCE_MS);
    asked[3]!.reject("search index is not available");
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.status).toEqual({ kind: "unavailable" });
    expect(controller.view).toEqual({ phase: "error", message: "search index is not available" });
    controller.dispose();
  });

  it.each([
    [0, "Search is still being prepared."],
    [1, "Search is still being prepared: 1 change left"],
    [250, "Search is still being prepared: 250 changes left"],
  ])("says what is left to prepare (%d)", (pending, text) => {
    expect(preparingText(pending)).toBe(text);
  });
});

describe("the query", () => {
  it.each([
    // from, to, zone, range
    ["2026-03-02", "2026-03-04", "UTC", { createdFrom: "2026-03-02T00:00:00Z", createdTo: "2026-03-05T00:00:00Z" }],
    ["2026-03-02", "", "Asia/Tokyo", { createdFrom: "2026-03-01T15:00:00Z" }],
    ["", "2026-12-31", "America/New_York", { createdTo: "2027-01-01T05:00:00Z" }],
    // The last day before a change of the clock: the next day starts at the old offset's midnight.
    ["2026-03-07", "2026-03-08", "America/New_York", { createdFrom: "2026-03-07T05:00:00Z", createdTo: "2026-03-09T04:00:00Z" }],
    ["2026-03-29", "2026-03-29", "Europe/Berlin", { createdFrom: "2026-03-28T23:00:00Z", createdTo: "2026-03-29T22:00:00Z" }],
    ["2026-03-05", "2026-03-05", "UTC", { createdFrom: "2026-03-05T00:00:00Z", createdTo: "2026-03-06T00:00:00Z" }],
    ["", "", "UTC", {}],
    ["2026-03-06", "2026-03-05", "UTC", { error: "The first day is after the last day. Change one of them." }],
  ])("from %s to %s in %s (the last day included)", (from, to, zone, range) => {
    expect(dateRange(from, to, zone)).toEqual(range);
  });

  it("asks nothing without words or filter, and sends kinds, range and page", () => {
    expect(buildQuery(params("   "), "UTC")).toBeNull();
    expect(buildQuery(params("", { types: ["human"] }), "UTC")).toEqual({ text: "", limit: PAGE_SIZE, offset: 0, entityTypes: ["human"] });
    expect(buildQuery(params("road map", { to: "2026-03-01" }), "UTC", 40)).toEqual({
      text: "road map",
      limit: PAGE_SIZE,
      offset: 40,
      createdTo: "2026-03-02T00:00:00Z",
    });
  });

  it("reads and writes the route's query, dropping unknown kinds and bad days", () => {
    expect(parseSearchParams("q=caf%C3%A9+plan&types=human,meeting,human,session&from=2026-02-30&to=2026-03-01")).toEqual({
      q: "café plan",
      types: ["human", "session"],
      from: "",
      to: "2026-03-01",
    });
    const round = params("50% & more", { types: ["organization"], from: "2026-01-01" });
    expect(parseSearchParams(searchPath(round).split("?")[1]!)).toEqual(round);
    expect(searchPath(params("x"))).toBe("/app/search?q=x");
  });
});

describe("the hits", () => {
  it("marks matches around text nodes, never as HTML", () => {
    const markup = renderToStaticMarkup(
      createElement(Highlighted, {
        parts: [
          { text: "<b>Road</b>", match: true },
          { text: " & ", match: false },
          { text: "<img src=x onerror=alert(1)>", match: false },
          { text: "map", match: true },
        ],
      }),
    );
    expect(markup).toBe("<mark>&lt;b&gt;Road&lt;/b&gt;</mark> &amp; &lt;img src=x onerror=alert(1)&gt;<mark>map</mark>");
  });

  it("groups them as Sessions, People and Organisations, in rank order within each", () => {
    const groups = groupHits([hit("o1", "organization"), hit("s1"), hit("h1", "human"), hit("s2")]);
    expect(groups.map((g) => [g.heading, g.hits.map((h) => h.id)])).toEqual([
      ["Sessions", ["s1", "s2"]],
      ["People", ["h1"]],
      ["Organisations", ["o1"]],
    ]);
  });
});
