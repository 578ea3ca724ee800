import { describe, expect, it } from "vitest";
import { accountCaller, AuthLostError, type AccountSession } from "./cloud";
import { fakeHttp } from "./test-http";

/** A session whose token changes with each refresh; `refreshes` false makes the refresh fail. */
function session(refreshes = true) {
  const seen = { refreshed: 0, lost: 0 };
  let token: string | null = "first";
  const value: AccountSession = {
    base: "http://127.0.0.1:9/api/",
    accessToken: async () => token,
    refresh: async () => {
      seen.refreshed++;
      if (refreshes) token = "second";
      else token = null;
      return refreshes;
    },
    onAuthLost: () => void seen.lost++,
  };
  return { value, seen, signOut: () => (token = null) };
}

const bearers = (http: ReturnType<typeof fakeHttp>) => http.requests.map((request) => request.headers.find(([name]) => name === "authorization")?.[1]);

describe("the account's server", () => {
  it.each([
    // One 401 is answered by a refresh and the same request with the new session's token.
    { name: "a 401 cured by the refresh", statuses: [401, 200], refreshes: true, outcome: "answer", bearers: ["Bearer first", "Bearer second"], refreshed: 1, lost: 0 },
    // A 401 after the refresh, or a refresh that fails, is the authorisation lost.
    { name: "a 401 after the refresh", statuses: [401, 401], refreshes: true, outcome: "lost", bearers: ["Bearer first", "Bearer second"], refreshed: 1, lost: 1 },
    { name: "a refresh that fails", statuses: [401], refreshes: false, outcome: "lost", bearers: ["Bearer first"], refreshed: 1, lost: 1 },
    // Other refusals are told as they are, with neither refresh nor loss.
    { name: "a 403", statuses: [403], refreshes: true, outcome: "refused", bearers: ["Bearer first"], refreshed: 0, lost: 0 },
  ])("with $name", async ({ statuses, refreshes, outcome, bearers: sent, refreshed, lost }) => {
    const { value, seen } = session(refreshes);
    const http = fakeHttp(statuses, ['{"mode":"replica"}']);
    const answer = accountCaller(value, http)("GET", "/sync/config");
    if (outcome === "answer") await expect(answer).resolves.toEqual({ mode: "replica" });
    else if (outcome === "lost") await expect(answer).rejects.toBeInstanceOf(AuthLostError);
    else await expect(answer).rejects.toThrow("refused this request");
    expect(http.requests.map((request) => request.url)).toEqual(sent.map(() => "http://127.0.0.1:9/api/sync/config"));
    expect(bearers(http)).toEqual(sent);
    expect(seen).toEqual({ refreshed, lost });
  });

  it("sends nothing without a session (nor after a refresh that finds none), and counts that as the authorisation lost", async () => {
    const { value, seen, signOut } = session(false);
    signOut();
    const http = fakeHttp(200, []);
    await expect(accountCaller(value, http)("PUT", "/sync/e2ee/workspaces/w/key", { keyId: "k" })).rejects.toBeInstanceOf(AuthLostError);
    expect(http.requests).toHaveLength(0);
    expect(seen.lost).toBe(1);
  });
});
