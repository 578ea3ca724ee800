import { describe, expect, it } from "vitest";
import { acceptAuthCallback, SIGN_IN_TIMEOUT_MS, type PendingSignIn } from "./callback-acceptance";

const FLOW: PendingSignIn = { state: "s".repeat(43), verifier: "v".repeat(43), startedAt: 1_000 };
const NOW = 2_000;
const tokens = { access_token: "at", refresh_token: "rt", code: null, state: null };
const code = (state: string | null) => ({ access_token: "", refresh_token: "", code: "c1", state });

describe("sign-in callbacks taken", () => {
  it.each([
    ["no flow pending, code form", null, code(FLOW.state), NOW, "ignored"],
    ["no flow pending, token form", null, tokens, NOW, "ignored"],
    ["the flow's state", FLOW, code(FLOW.state), NOW, "code"],
    ["another state", FLOW, code("x".repeat(43)), NOW, "ignored"],
    ["no state", FLOW, code(null), NOW, "ignored"],
    ["a blank code", FLOW, { ...code(FLOW.state), code: "  " }, NOW, "ignored"],
    ["token form while pending", FLOW, tokens, NOW, "tokens"],
    ["token form without its refresh token", FLOW, { ...tokens, refresh_token: "" }, NOW, "ignored"],
    ["code and tokens together", FLOW, { ...tokens, code: "c1", state: FLOW.state }, NOW, "tokens"],
    ["an expired flow, code form", FLOW, code(FLOW.state), FLOW.startedAt + SIGN_IN_TIMEOUT_MS, "ignored"],
    ["an expired flow, token form", FLOW, tokens, FLOW.startedAt + SIGN_IN_TIMEOUT_MS, "ignored"],
  ] as const)("%s", (_name, flow, search, now, kind) => {
    expect(acceptAuthCallback(flow, search, now).kind).toBe(kind);
  });

  it("hands over the code and the refresh token it took", () => {
    expect(acceptAuthCallback(FLOW, code(FLOW.state), NOW)).toEqual({ kind: "code", code: "c1" });
    expect(acceptAuthCallback(FLOW, tokens, NOW)).toEqual({ kind: "tokens", refreshToken: "rt" });
  });
});
