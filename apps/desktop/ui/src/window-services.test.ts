import { describe, expect, it } from "vitest";
import { answerHealthChecks, HEALTH_CHECK_EVENT } from "./window-services";

describe("health checks", () => {
  it("subscribes, then marks ready once, and acks each check with its own request id", async () => {
    const calls: [string, unknown][] = [];
    let handler: ((event: { event: string; payload: unknown }) => void) | undefined;
    answerHealthChecks({
      listen: (event, h) => {
        expect(event).toBe(HEALTH_CHECK_EVENT);
        expect(calls).toEqual([]);
        handler = h;
        return () => {};
      },
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        return null;
      },
    });
    handler!({ event: HEALTH_CHECK_EVENT, payload: { requestId: "r1" } });
    handler!({ event: HEALTH_CHECK_EVENT, payload: { requestId: 7 } });
    handler!({ event: HEALTH_CHECK_EVENT, payload: { requestId: "r2" } });
    expect(calls).toEqual([
      ["plugin:windows|webview_health_ready", undefined],
      ["plugin:windows|webview_health_ack", { requestId: "r1" }],
      ["plugin:windows|webview_health_ack", { requestId: "r2" }],
    ]);
  });
});
