import { describe, expect, it, vi } from "vitest";
import type { MeetingFile, OverlappingRecording, Status } from "../bindings";
import { defaultOverlap, followRecordingEnd } from "./after-recording";

const ok = <T,>(data: T) => Promise.resolve({ status: "ok" as const, data });
const refused = (error: string) => Promise.resolve({ status: "error" as const, error });
const status = (enrolled: boolean, blocked = false) =>
  ({ enrolled, blocked, org_name: null, user_name: null, pending_files: 0, pending_bytes: 0, oldest_pending_unix_ms: null, uploading: null, last_error: null, last_upload_unix_ms: null }) as Status;
const meeting = (role: MeetingFile["role"]): MeetingFile => ({ schema: 1, meeting_id: "m-1", role, host_user_id: "u-host", user_id: "u-me" });
const overlap = (user_id: string, overlap_s: number): OverlappingRecording => ({ user_id, user_name: user_id, device_name: "pc", session_id: `s-${user_id}`, started_at_s: 1, ended_at_s: null, overlap_s });

describe("after a recording stops", () => {
  const end = { sessionId: "s-1", startedAtMs: 1_000, endedAtMs: 61_000 };
  const commands = (overrides: Record<string, unknown>) => {
    const calls: string[] = [];
    const record = (name: string, answer: () => unknown) => vi.fn((...args: unknown[]) => (calls.push(`${name}(${args.join(",")})`), answer()));
    return {
      calls,
      commands: {
        status: record("status", () => ok(status(true))),
        sessionMeeting: record("session_meeting", () => ok(null)),
        cancelInvites: record("cancel_invites", () => ok(null)),
        finishRecording: record("finish_recording", () => ok([])),
        linkRecording: record("link_recording", () => ok(meeting("host"))),
        ...overrides,
      },
    };
  };

  it.each([
    { what: "a host withdraws its invites, then reports", meeting: meeting("host"), cancel: ok(null), warned: 0, expected: ["status()", "session_meeting(s-1)", "cancel_invites(m-1)", "finish_recording(s-1,1000,61000)"] },
    { what: "a guest only reports", meeting: meeting("guest"), cancel: ok(null), warned: 0, expected: ["status()", "session_meeting(s-1)", "finish_recording(s-1,1000,61000)"] },
    { what: "a failed withdrawal is only logged", meeting: meeting("host"), cancel: refused("invites_unavailable"), warned: 1, expected: ["status()", "session_meeting(s-1)", "cancel_invites(m-1)", "finish_recording(s-1,1000,61000)"] },
  ])("$what", async ({ meeting: file, cancel, warned, expected }) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { calls, commands: fake } = commands({});
    fake.sessionMeeting.mockImplementation((...args: unknown[]) => (calls.push(`session_meeting(${args.join(",")})`), ok(file)));
    fake.cancelInvites.mockImplementation((...args: unknown[]) => (calls.push(`cancel_invites(${args.join(",")})`), cancel));
    await followRecordingEnd(end, fake as never);
    expect(calls).toEqual(expected);
    expect(warn).toHaveBeenCalledTimes(warned);
    warn.mockRestore();
  });

  it("does nothing on a device that is not in a team, or that the team turned away", async () => {
    for (const answer of [status(false), status(true, true)]) {
      const { calls, commands: fake } = commands({});
      fake.status.mockImplementation(() => (calls.push("status()"), ok(answer)));
      await followRecordingEnd(end, fake as never);
      expect(calls).toEqual(["status()"]);
    }
  });

  it("preselects the backend's likeliest recording", () => {
    expect(defaultOverlap([overlap("b", 30), overlap("c", 300)])?.user_id).toBe("b");
    expect(defaultOverlap([])).toBeNull();
  });
});
