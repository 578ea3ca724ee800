import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { InviteStatusEntry, Member } from "../bindings";
import { INVITE_STATUS_POLL_MS, InvitePanel, MEMBERS_POLL_MS, memberRows } from "./invite-panel";

const member = (user_id: string, recording = false): Member => ({ user_id, user_name: user_id.toUpperCase(), device_name: "laptop", recording, online: true });
const entry = (invitee_user_id: string, status: string): InviteStatusEntry => ({ invitee_user_id, invitee_name: invitee_user_id, status });

describe("member rows", () => {
  it.each([
    { what: "not invited", recording: false, status: null, selectable: true },
    { what: "recording", recording: true, status: null, selectable: false },
    { what: "pending", recording: false, status: "pending", selectable: false },
    { what: "accepted", recording: false, status: "accepted", selectable: false },
    { what: "declined may be asked again", recording: false, status: "declined", selectable: true },
    { what: "an unknown state shows as it came", recording: false, status: "busy", selectable: true },
  ])("$what", ({ recording, status, selectable }) => {
    const [row] = memberRows([member("b", recording)], status === null ? [entry("other", "pending")] : [entry("b", status)]);
    expect(row).toEqual({ member: member("b", recording), status, selectable });
  });
});

describe("the invite panel's polling", () => {
  const ok = <T,>(data: T) => Promise.resolve({ status: "ok" as const, data });
  let commands: { members: ReturnType<typeof vi.fn>; invite: ReturnType<typeof vi.fn>; inviteStatus: ReturnType<typeof vi.fn>; sessionMeeting: ReturnType<typeof vi.fn> };
  beforeEach(() => {
    vi.useFakeTimers();
    commands = {
      members: vi.fn(() => ok([member("b")])),
      invite: vi.fn(() => ok("meeting-1")),
      inviteStatus: vi.fn(() => ok([entry("b", "pending")])),
      sessionMeeting: vi.fn(() => ok(null)),
    };
  });
  afterEach(() => vi.useRealTimers());

  it("reads members every 10 s and, once it hosts a meeting, the invites every 3 s, until closed", async () => {
    const panel = new InvitePanel("s-1", commands as never);
    panel.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(commands.members).toHaveBeenCalledTimes(1);
    expect(commands.inviteStatus).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(MEMBERS_POLL_MS);
    expect(commands.members).toHaveBeenCalledTimes(2);

    expect(await panel.invite(["b"])).toBe(true);
    expect(commands.invite).toHaveBeenCalledWith("s-1", ["b"]);
    expect(panel.state.meetingId).toBe("meeting-1");
    expect(commands.inviteStatus).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(3 * INVITE_STATUS_POLL_MS);
    expect(commands.inviteStatus).toHaveBeenCalledTimes(4);
    expect(panel.state.statuses).toEqual([entry("b", "pending")]);

    panel.close();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(commands.members).toHaveBeenCalledTimes(2);
    expect(commands.inviteStatus).toHaveBeenCalledTimes(4);
  });

  it("follows the meeting the session hosts already, drops answers after closing, and tells refusals", async () => {
    commands.sessionMeeting.mockImplementation(() => ok({ schema: 1, meeting_id: "m-0", role: "host", host_user_id: "a", user_id: "a" }));
    let answerMembers!: (value: unknown) => void;
    commands.members.mockImplementationOnce(() => new Promise((done) => (answerMembers = done)));
    const panel = new InvitePanel("s-1", commands as never);
    panel.open();
    await vi.advanceTimersByTimeAsync(0);
    expect(commands.inviteStatus).toHaveBeenCalledWith("m-0");
    panel.close();
    answerMembers({ status: "ok", data: [member("late")] });
    await vi.advanceTimersByTimeAsync(0);
    expect(panel.state.members).toBeNull();

    panel.open();
    commands.invite.mockImplementationOnce(() => Promise.resolve({ status: "error", error: "invitee_busy" }));
    expect(await panel.invite(["b"])).toBe(false);
    expect(panel.state.error).toBe("That teammate is recording another meeting. Invite them again once they stop.");
    panel.close();
  });
});
