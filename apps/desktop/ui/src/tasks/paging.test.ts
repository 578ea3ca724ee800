import { describe, expect, it } from "vitest";
import type { CollectionRef } from "../bindings";
import { answered, ask, emptyPaged, sourceFromQuery, sourceQuery, ticketProblem, ticketSource, ticketsPath, type Paged } from "./paging";

type Item = { id: string };
const id = (item: Item) => item.id;
const page = (ids: string[], next_cursor: string | null) => ({ page: { items: ids.map((value) => ({ id: value })), next_cursor } });
const collection = (fields: Partial<CollectionRef>): CollectionRef => ({ id: "1", name: "acme/site", key: null, url: null, ...fields });

describe("ticket paging", () => {
  it("reads page after page with the last cursor, then stops", () => {
    let list: Paged<Item> = emptyPaged("github/c1/repos/acme/site/tickets");
    const first = ask(list, list.key, false)!;
    expect(first.cursor).toBeNull();
    list = answered(first.list, first.list.request, page(["1", "2"], "c2"), id);
    expect(list).toMatchObject({ items: [{ id: "1" }, { id: "2" }], nextCursor: "c2", asking: null });

    const second = ask(list, list.key, true)!;
    expect(second.cursor).toBe("c2");
    expect(ask(second.list, list.key, true)).toBeNull(); // one page at a time
    // A ticket that moved onto the next page meanwhile is not shown twice.
    list = answered(second.list, second.list.request, page(["2", "3"], null), id);
    expect(list.items.map(id)).toEqual(["1", "2", "3"]);
    expect(list.nextCursor).toBeNull();
    expect(ask(list, list.key, true)).toBeNull();
  });

  it("drops the answer to a search that was replaced, and ends on a cursor that brings nothing new", () => {
    const old = ask(emptyPaged<Item>("t?"), "t?", false)!;
    const fresh = ask(old.list, "t?bug", false)!;
    let list = answered(fresh.list, old.list.request, page(["stale"], "x"), id);
    expect(list.items).toEqual([]);
    expect(list.asking).toBe("first");
    list = answered(list, fresh.list.request, page(["9"], "same"), id);
    const more = ask(list, "t?bug", true)!;
    expect(answered(more.list, more.list.request, page(["9"], "same"), id).nextCursor).toBeNull();
    expect(answered(more.list, more.list.request, page([], ""), id).nextCursor).toBeNull();
  });

  it("keeps the tickets shown when a further page fails, and asks that page again", () => {
    const first = ask(emptyPaged<Item>("k"), "k", false)!;
    let list = answered(first.list, first.list.request, page(["1"], "c2"), id);
    const more = ask(list, "k", true)!;
    list = answered(more.list, more.list.request, { problem: "The cloud service could not list these. Try again in a moment." }, id);
    expect(list).toMatchObject({ items: [{ id: "1" }], nextCursor: "c2", asking: null, problem: expect.any(String) });
    expect(ask(list, "k", true)?.cursor).toBe("c2");
  });
});

describe("ticket sources", () => {
  it.each([
    ["github", collection({ key: "acme/site" }), "github/c1/repos/acme/site/tickets"],
    ["github", collection({ key: null, name: "acme/site" }), "github/c1/repos/acme/site/tickets"],
    ["github", collection({ key: "acme", name: "acme" }), null],
    ["github", collection({ key: "acme/site/x" }), null],
    ["github", collection({ key: "/site" }), null],
    ["linear", collection({ id: "team-7", name: "Engineering", key: "ENG" }), "linear/c1/teams/team-7/tickets"],
    ["linear", collection({ id: "a/b" }), null],
  ] as const)("%s %j", (provider, item, path) => {
    const source = ticketSource(provider, "c1", item);
    expect(source === null ? null : ticketsPath(source)).toBe(path);
    if (source !== null) expect(sourceFromQuery(sourceQuery(source, item.name))).toEqual({ source, name: item.name });
  });

  it("reads no source from a query that names none", () => {
    for (const query of ["", "provider=github&connection=c1&owner=acme", "provider=linear&connection=&team=t", "provider=jira&connection=c1"]) {
      expect(sourceFromQuery(query)).toBeNull();
    }
  });
});

describe("ticket problems", () => {
  it.each([
    ["auth error: not authenticated", "Sign in again to see your tasks."],
    ["api error: Error Response: status: 401 Unauthorized, body: {}", "Your session was refused. Sign in again to see your tasks."],
    ["api error: Communication Error: connection refused", "The cloud service could not list these. Try again in a moment."],
    ["invalid read path: x", "These could not be read. Try again in a moment."],
  ])("%s", (error, text) => {
    expect(ticketProblem(error)).toBe(text);
  });
});
