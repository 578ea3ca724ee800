import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// The cloud API, each listing taking 10 ms, and the event as the host delivers it: an emit reaches the
// listeners of every window, the emitting window's own included.
// The account as the window reads it, and those following its changes.
const { cloud, handlers, account } = vi.hoisted(() => ({
  cloud: { listings: 0, hold: null as Promise<void> | null },
  handlers: new Set<(payload: null) => void>(),
  account: { status: "signed-out" as string, followers: new Set<(state: { status: string }) => void>() },
}));

vi.mock("../bindings", async (original) => ({
  ...(await original<typeof import("../bindings")>()),
  calendarCommands: {
    listConnectionIds: async () => {
      cloud.listings += 1;
      await new Promise((resolve) => setTimeout(resolve, 10));
      await cloud.hold;
      return [];
    },
  },
  calendarEvents: {
    calendarChangedEvent: Object.assign(
      (handler: (payload: null) => void) => {
        handlers.add(handler);
        return () => handlers.delete(handler);
      },
      { emit: async () => (deliver(), null) },
    ),
  },
}));
vi.mock("../data/db", () => ({ execute: async () => [], executeTransaction: async () => [] }));
vi.mock("../account/account", () => ({
  withSessionRefresh: (call: () => Promise<unknown>) => call(),
  isCloudUnauthorized: () => false,
  accountState: () => ({ status: account.status }),
  onAccountChange: (follower: (state: { status: string }) => void) => {
    account.followers.add(follower);
    return () => account.followers.delete(follower);
  },
}));

/** The account's state changes to `status`, as account.ts tells it. */
const accountBecomes = (status: string) => {
  account.status = status;
  [...account.followers].forEach((follower) => follower({ status }));
};

/** Another window's announcement (or, while a window's own is counted, its own). */
const deliver = () => [...handlers].forEach((handler) => handler(null));

/** A window of its own: the module loaded afresh, its refresh started. */
async function openWindow(): Promise<{ stop: () => void; interval: number }> {
  vi.resetModules();
  const { REFRESH_INTERVAL_MS, startCalendarRefresh } = await import("./refresh");
  return { stop: startCalendarRefresh(() => "UTC"), interval: REFRESH_INTERVAL_MS };
}

describe("the calendar refresh while signed in", () => {
  const stops: (() => void)[] = [];
  const settle = () => vi.advanceTimersByTimeAsync(1000);
  const focus = () => window.dispatchEvent(new Event("focus"));

  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal("window", new EventTarget());
    cloud.listings = 0;
    cloud.hold = null;
    account.status = "signed-out";
    account.followers.clear();
  });

  afterEach(() => {
    stops.splice(0).forEach((stop) => stop());
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("runs at the start and every 5 minutes, and not after the stop", async () => {
    const { stop, interval } = await openWindow();
    await settle();
    expect(cloud.listings).toBe(1);
    await vi.advanceTimersByTimeAsync(interval - 1000 - 1);
    expect(cloud.listings).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(cloud.listings).toBe(2);
    await vi.advanceTimersByTimeAsync(2 * interval);
    expect(cloud.listings).toBe(4);
    stop();
    focus();
    deliver();
    await vi.advanceTimersByTimeAsync(interval);
    expect(cloud.listings).toBe(4);
  });

  it("runs when the window gains focus and on another window's announcement, never on its own", async () => {
    stops.push((await openWindow()).stop);
    await settle();
    focus();
    await settle();
    // The two refreshes' own announcements came back and were not followed.
    expect(cloud.listings).toBe(2);
    deliver();
    await settle();
    expect(cloud.listings).toBe(3);
  });

  it("of two windows, each refreshes once on the other's announcement and the two do not answer each other", async () => {
    stops.push((await openWindow()).stop);
    await settle();
    stops.push((await openWindow()).stop);
    await settle();
    await settle();
    expect(cloud.listings).toBe(3);
  });

  it("asked again while one runs, runs once more after it", async () => {
    stops.push((await openWindow()).stop);
    await settle();
    let release!: () => void;
    cloud.hold = new Promise((resolve) => (release = resolve));
    focus();
    await settle();
    focus();
    focus();
    deliver();
    await settle();
    expect(cloud.listings).toBe(2);
    cloud.hold = null;
    release();
    await settle();
    expect(cloud.listings).toBe(3);
  });

  it("runs only while signed in: from the sign-in, not again for the same account, and not after the sign-out", async () => {
    vi.resetModules();
    const { REFRESH_INTERVAL_MS, refreshWhileSignedIn } = await import("./refresh");
    stops.push(refreshWhileSignedIn(() => "UTC"));
    const everyTrigger = async () => {
      focus();
      deliver();
      await vi.advanceTimersByTimeAsync(REFRESH_INTERVAL_MS);
    };
    await everyTrigger();
    expect(cloud.listings).toBe(0);
    accountBecomes("loading");
    await everyTrigger();
    expect(cloud.listings).toBe(0);
    accountBecomes("signed-in");
    await settle();
    expect(cloud.listings).toBe(1);
    accountBecomes("signed-in");
    await settle();
    expect(cloud.listings).toBe(1);
    accountBecomes("signed-out");
    await everyTrigger();
    expect(cloud.listings).toBe(1);
  });
});
