import { beforeEach, describe, expect, it, vi } from "vitest";

const { store, requestSession } = vi.hoisted(() => ({ store: new Map<string, string>(), requestSession: vi.fn() }));

vi.mock("../bindings", () => ({
  authCommands: {
    serviceBases: () => Promise.resolve({ sign_in_base: "http://auth.example.test", cloud_api_base: "http://api.example.test" }),
    getItem: (key: string) => Promise.resolve(store.get(key) ?? null),
    setItem: (key: string, value: string) => Promise.resolve(void store.set(key, value)),
    clear: () => Promise.resolve(void store.clear()),
    getAccountInfo: () => Promise.resolve(store.size > 0 ? { userId: "u1", email: "a@example.test", fullName: null, avatarUrl: null } : null),
  },
  httpCommands: {},
  analyticsCommands: { clearGroups: () => Promise.resolve(null), identify: () => Promise.resolve(null) },
}));
vi.mock("./token-request", async (original) => ({ ...(await original<typeof import("./token-request")>()), requestSession }));

const { accountState, beforeSignOut, SESSION_ENDED, signOut, withSessionRefresh } = await import("./account");

const KEY = "sb-auth-auth-token";
const unauthorized = (error: unknown) => error === 401;

describe("a cloud call that answers 401", () => {
  beforeEach(() => {
    store.clear();
    store.set(KEY, JSON.stringify({ access_token: "old", refresh_token: "r1" }));
    requestSession.mockReset();
  });

  it("refreshes the session once and runs the call again", async () => {
    requestSession.mockResolvedValue({ text: JSON.stringify({ access_token: "new", refresh_token: "r2" }), session: {} });
    const call = vi.fn().mockRejectedValueOnce(401).mockResolvedValueOnce("listed");
    await expect(withSessionRefresh(call, unauthorized)).resolves.toBe("listed");
    expect(call).toHaveBeenCalledTimes(2);
    expect(requestSession).toHaveBeenCalledTimes(1);
    expect(requestSession.mock.calls[0]![1]).toEqual({ grant_type: "refresh_token", refresh_token: "r1" });
    expect(JSON.parse(store.get(KEY)!).access_token).toBe("new");
  });

  it("gives the second 401 back without another refresh, and other errors without any", async () => {
    requestSession.mockResolvedValue({ text: JSON.stringify({ access_token: "new", refresh_token: "r2" }), session: {} });
    await expect(withSessionRefresh(() => Promise.reject(401), unauthorized)).rejects.toBe(401);
    expect(requestSession).toHaveBeenCalledTimes(1);
    await expect(withSessionRefresh(() => Promise.reject(500), unauthorized)).rejects.toBe(500);
    expect(requestSession).toHaveBeenCalledTimes(1);
  });

  it("runs a call refused with the session another call's refresh replaced again without a second refresh", async () => {
    requestSession.mockResolvedValue({ text: JSON.stringify({ access_token: "new", refresh_token: "r2" }), session: {} });
    let refuseLate!: (reason: unknown) => void;
    const late = vi.fn().mockImplementationOnce(() => new Promise((_, reject) => (refuseLate = reject))).mockResolvedValueOnce("late");
    const lateCall = withSessionRefresh(late, unauthorized);
    await expect(withSessionRefresh(vi.fn().mockRejectedValueOnce(401).mockResolvedValueOnce("first"), unauthorized)).resolves.toBe("first");
    refuseLate(401);
    await expect(lateCall).resolves.toBe("late");
    expect(requestSession).toHaveBeenCalledTimes(1);
  });

  it("signs out with the sentence when the refresh fails", async () => {
    requestSession.mockRejectedValue(new Error("The sign-in service answered with status 400."));
    await expect(withSessionRefresh(() => Promise.reject(401), unauthorized)).rejects.toBe(401);
    expect(store.size).toBe(0);
    expect(accountState()).toEqual({ status: "signed-out", notice: SESSION_ENDED });
  });

  it("runs the steps before signing out while the session is still kept, a failing one not holding the sign-out back", async () => {
    const seen: string[] = [];
    const stopFirst = beforeSignOut(async () => void seen.push(`first ${store.size}`));
    const stopSecond = beforeSignOut(() => Promise.reject("rezavoviv local status is busy; try again"));
    await signOut();
    expect(seen).toEqual(["first 1"]);
    expect(store.size).toBe(0);
    expect(accountState()).toEqual({ status: "signed-out", notice: null });
    stopFirst();
    stopSecond();
    store.set(KEY, "{}");
    await signOut();
    expect(seen).toEqual(["first 1"]);
  });
});
