import { beforeEach, describe, expect, it, vi } from "vitest";

const { store, account, identify, callbackServer, requestSession } = vi.hoisted(() => ({
  store: new Map<string, string>(),
  account: { info: null as { userId: string; email: string | null; fullName: null; avatarUrl: null } | null },
  identify: vi.fn(),
  callbackServer: { state: "" },
  requestSession: vi.fn(),
}));

vi.mock("../bindings", async (original) => ({
  ...(await original<typeof import("../bindings")>()),
  authCommands: {
    serviceBases: async () => ({ sign_in_base: "http://auth.example.test", cloud_api_base: "http://api.example.test" }),
    getItem: async (key: string) => store.get(key) ?? null,
    setItem: async (key: string, value: string) => void store.set(key, value),
    clear: async () => void store.clear(),
    getAccountInfo: async () => account.info,
  },
  analyticsCommands: { identify: async (...args: unknown[]) => (identify(...args), null), clearGroups: async () => null },
  deeplink2Commands: {
    startCallbackServer: async (_scheme: string, state: string) => ((callbackServer.state = state), 45123),
    stopCallbackServer: async () => null,
  },
}));
vi.mock("./instruction-window", () => ({ enterInstruction: async () => "/app/settings?tab=account", leaveInstruction: async () => undefined }));
vi.mock("./token-request", async (original) => ({ ...(await original<typeof import("./token-request")>()), requestSession }));

const { cancelSignIn, handleAuthCallback, signInFailure, signInPending, startSignIn } = await import("./sign-in-flow");

const SESSION = JSON.stringify({ access_token: "a1", refresh_token: "r1", expires_at: Math.floor(Date.now() / 1000) + 3600 });
const ADA = { userId: "user-1", email: "ada@example.com", fullName: null, avatarUrl: null };

describe("the analytics' user at sign-in", () => {
  beforeEach(() => {
    store.clear();
    identify.mockReset();
    requestSession.mockReset().mockResolvedValue({ text: SESSION, session: {} });
  });

  it.each([
    ["a sign-in by code identifies the account", ADA, (state: string) => ({ code: "c1", state }), [["user-1", { user_id: "user-1", email: "ada@example.com" }]], null],
    ["a sign-in by tokens identifies the account", ADA, () => ({ access_token: "a0", refresh_token: "r0" }), [["user-1", { user_id: "user-1", email: "ada@example.com" }]], null],
    ["a session whose account cannot be read identifies nobody", null, (state: string) => ({ code: "c1", state }), [], "Signed in, but the account could not be read."],
    ["a callback of another sign-in identifies nobody", ADA, () => ({ code: "c1", state: "forged" }), [], "pending"],
  ])("%s", async (_, info, search, identified, failure) => {
    account.info = info;
    await startSignIn();
    await handleAuthCallback(search(callbackServer.state));
    expect(identify.mock.calls).toEqual(identified);
    if (failure === "pending") {
      expect(signInPending()).toBe(true);
      await cancelSignIn();
    } else expect(signInFailure()).toBe(failure);
  });
});
