// The generated ok-or-error wrapper of the commands that declare their error type (the team plugin,
// the opener): a rejection with the command's text becomes {status: "error"}, any other failure of the
// call propagates. Also the team records' shapes and the arguments the commands send.
import { beforeEach, describe, expect, it, vi } from "vitest";

const bridge = vi.hoisted(() => ({ sent: [] as { cmd: string; args: unknown }[], next: null as (() => Promise<unknown>) | null }));
vi.mock("./bridge", () => ({
  invoke: (cmd: string, args: unknown) => {
    bridge.sent.push({ cmd, args });
    return bridge.next ? bridge.next() : Promise.resolve(null);
  },
  typedEvent: (name: string) => Object.assign(() => () => {}, { eventName: name }),
  Channel: class {},
}));

import { brevantoCommands, opener2Commands, type MeetingFile, type OverlappingRecording, type Status } from "./bindings";
import { okOrThrow } from "./command-errors";

type Same<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
const same = <A, B>(holds: Same<A, B>) => holds;
same<MeetingFile["role"], "host" | "guest">(true);
same<OverlappingRecording["ended_at_s"], number | null>(true);
same<Status["last_error"], string | null>(true);

beforeEach(() => {
  bridge.sent.length = 0;
  bridge.next = null;
});

describe("commands with a declared error type", () => {
  it("resolves to ok with the data, or to error with the rejection's text", async () => {
    bridge.next = () => Promise.resolve("m-1");
    expect(await brevantoCommands.invite("s-1", ["u-2"])).toEqual({ status: "ok", data: "m-1" });
    expect(bridge.sent).toEqual([{ cmd: "plugin:brevanto|invite", args: { sessionId: "s-1", inviteeUserIds: ["u-2"] } }]);
    bridge.next = () => Promise.reject("invitee_busy");
    expect(await brevantoCommands.invite("s-1", [])).toEqual({ status: "error", error: "invitee_busy" });
    bridge.next = () => Promise.reject("the page could not reach the back end");
    expect(await opener2Commands.openUrl("https://example.com", null)).toEqual({ status: "error", error: "the page could not reach the back end" });
  });

  it("lets any other failure of the call propagate", async () => {
    bridge.next = () => Promise.reject(new Error("socket closed"));
    await expect(brevantoCommands.status()).rejects.toThrow("socket closed");
  });

  it("sends no argument object's members for a command without arguments, and nulls for set_recording", async () => {
    await brevantoCommands.uploadNow();
    await brevantoCommands.setRecording(null, null);
    await brevantoCommands.finishRecording("s", 1999, 1001);
    expect(bridge.sent).toEqual([
      { cmd: "plugin:brevanto|upload_now", args: {} },
      { cmd: "plugin:brevanto|set_recording", args: { sessionId: null, startedAtMs: null } },
      { cmd: "plugin:brevanto|finish_recording", args: { sessionId: "s", startedAtMs: 1999, endedAtMs: 1001 } },
    ]);
  });

  it("okOrThrow gives the data or rejects with the error text", async () => {
    await expect(okOrThrow(Promise.resolve({ status: "ok" as const, data: 5 }))).resolves.toBe(5);
    await expect(okOrThrow(Promise.resolve({ status: "error" as const, error: "refused" }))).rejects.toBe("refused");
  });
});
