import { afterEach, describe, expect, it, vi } from "vitest";
import { RefreshTimer, refreshDelay } from "./account";

describe("session refresh timer", () => {
  afterEach(() => vi.useRealTimers());

  it("refreshes 60 s before expires_at, once, and a new schedule replaces the old", () => {
    vi.useFakeTimers();
    const now = 1_700_000_000_000;
    vi.setSystemTime(now);
    const refresh = vi.fn(() => Promise.resolve());
    const timer = new RefreshTimer(refresh);
    timer.schedule({ access_token: "a", expires_at: now / 1000 + 3600 });
    vi.advanceTimersByTime(3600_000 - 60_001);
    expect(refresh).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(refresh).toHaveBeenCalledTimes(1);
    timer.schedule({ access_token: "a", expires_at: now / 1000 + 7200 });
    timer.schedule({ access_token: "b", expires_at: Math.floor(Date.now() / 1000) + 120 });
    vi.advanceTimersByTime(60_000);
    expect(refresh).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(7200_000);
    expect(refresh).toHaveBeenCalledTimes(2);
    timer.cancel();
  });

  it.each([
    ["no expiry", undefined, null],
    ["already past", 1_000, 0],
    ["inside the last minute", 1_030, 0],
    ["an hour ahead", 4_600, 3_540_000],
  ])("%s", (_name, expiresAt, delay) => {
    expect(refreshDelay({ access_token: "a", expires_at: expiresAt }, 1_000_000)).toBe(delay);
  });
});
