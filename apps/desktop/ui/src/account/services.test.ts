import { describe, expect, it } from "vitest";
import { connectPageUrl, sessionStoreKey, signInPageUrl, tokenEndpoint } from "./services";

describe("house service addresses", () => {
  it("builds the sign-in page with every parameter escaped, keeping the base's path", () => {
    const url = new URL(signInPageUrl("http://127.0.0.1:9/sign-in/", { redirectUri: "http://127.0.0.1:5555/auth/callback?x=1&y", state: "a&b=c", codeChallenge: "ch+/=" }));
    expect(url.pathname).toBe("/sign-in/desktop/sign-in");
    expect(Object.fromEntries(url.searchParams)).toEqual({
      redirect_uri: "http://127.0.0.1:5555/auth/callback?x=1&y",
      state: "a&b=c",
      code_challenge: "ch+/=",
      code_challenge_method: "S256",
    });
  });

  it("builds the token endpoint and the connection page", () => {
    expect(tokenEndpoint("https://auth.brevanto.invalid")).toBe("https://auth.brevanto.invalid/token");
    const connect = new URL(connectPageUrl("https://api.brevanto.invalid/v1/", "google/../x", { redirectUri: "corvane://integration/callback", state: "s" }));
    expect(connect.pathname).toBe("/v1/integrations/google%2F..%2Fx/connect");
    expect(connect.searchParams.get("redirect_uri")).toBe("corvane://integration/callback");
  });

  it.each([
    ["https://auth.brevanto.invalid", "sb-auth-auth-token"],
    ["http://127.0.0.1:9/sign-in/", "sb-127-auth-token"],
    ["http://localhost:4000", "sb-localhost-auth-token"],
    ["http://[::1]:4000", "sb-[::1]-auth-token"],
  ])("keys the session of %s as %s", (base, key) => {
    expect(sessionStoreKey(base)).toBe(key);
  });
});
