// The report of accepted terms: due only while the accepted version has not reached the backend,
// one call at a time, `terms_reported` written only once the backend took it.
import { beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({
  sent: [] as { cmd: string; args: unknown }[],
  stored: {} as Record<string, Record<string, unknown>>,
  acceptTerms: (): Promise<unknown> => Promise.resolve(null),
}));
vi.mock("../bridge", () => ({
  invoke: (cmd: string, args: Record<string, unknown>) => {
    bridge.sent.push({ cmd, args });
    if (cmd === "plugin:settings|load") return Promise.resolve(bridge.stored);
    if (cmd === "plugin:settings|save") {
      Object.assign(bridge.stored, args.settings);
      return Promise.resolve(null);
    }
    if (cmd === "plugin:brevanto|accept_terms") return bridge.acceptTerms();
    return Promise.resolve(null);
  },
  typedEvent: (name: string) => Object.assign(() => () => {}, { eventName: name }),
  Channel: class {},
}));

import { reportTerms, TERMS_STATEMENT, TERMS_VERSION, termsReportDue } from "./terms";

const doc = (general: Record<string, unknown>) => ({ general });

beforeEach(() => {
  bridge.sent.length = 0;
  bridge.stored = {};
  bridge.acceptTerms = () => Promise.resolve(null);
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.stubGlobal("window", { dispatchEvent: () => true });
});

describe("terms report", () => {
  it.each([
    { general: {}, due: false },
    { general: { terms_accepted: "1" }, due: true },
    { general: { terms_accepted: "1", terms_reported: "1" }, due: false },
    { general: { terms_accepted: "2", terms_reported: "1" }, due: true },
  ])("due for $general: $due", ({ general, due }) => {
    expect(termsReportDue(doc(general))).toBe(due);
  });

  it("sends the version, the statement and an RFC 3339 time, then stores the version as reported", async () => {
    bridge.stored = doc({ terms_accepted: TERMS_VERSION, theme: "dark" });
    expect(await reportTerms(doc({ terms_accepted: TERMS_VERSION }))).toBe(true);
    const call = bridge.sent.find((sent) => sent.cmd === "plugin:brevanto|accept_terms")!.args as Record<string, string>;
    expect(call.version).toBe(TERMS_VERSION);
    expect(call.statement).toBe(TERMS_STATEMENT);
    expect(call.acceptedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/);
    expect(bridge.stored.general).toEqual({ terms_accepted: TERMS_VERSION, terms_reported: TERMS_VERSION, theme: "dark" });
  });

  it("leaves terms_reported alone when the backend refuses, and runs one report at a time", async () => {
    let refuse!: (reason: string) => void;
    bridge.acceptTerms = () => new Promise((_, reject) => (refuse = reject));
    const first = reportTerms(doc({ terms_accepted: "1" }));
    const second = reportTerms(doc({ terms_accepted: "1" }));
    await vi.waitFor(() => expect(refuse).toBeDefined());
    refuse("unauthorized");
    expect(await first).toBe(false);
    expect(await second).toBe(false);
    expect(bridge.sent.filter((sent) => sent.cmd === "plugin:brevanto|accept_terms")).toHaveLength(1);
    expect(bridge.sent.some((sent) => sent.cmd === "plugin:settings|save")).toBe(false);
  });
});
