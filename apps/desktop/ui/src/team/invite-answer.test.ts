// The invite answer table: the notification's key and action and whether (and what) this device
// records decide the commands sent and what the user is told.
import { describe, expect, it, vi } from "vitest";
import type { MeetingFile, NotificationEvent, PendingInvite } from "../bindings";
import { answerInvite, guestSessionTitle, type InviteAnswerDeps } from "./invite-answer";

const invite: PendingInvite = { invite_id: "i-1", meeting_id: "m-1", host_user_id: "u-ana", host_name: "Ana", expires_at_s: 2_000_000_000 };
const ok = <T,>(data: T) => Promise.resolve({ status: "ok" as const, data });
const refused = (error: string) => Promise.resolve({ status: "error" as const, error });
const meetingFile = (meeting_id: string): MeetingFile => ({ schema: 1, meeting_id, role: "host", host_user_id: "u-me", user_id: "u-me" });
const event = (type: NotificationEvent["type"], key = "meeting-invite:i-1") => ({ type, key, source: null, selected_index: 0 }) as NotificationEvent;

type Recording = { phase: "idle" | "recording"; meetingOfRunning?: string | null; setupNeeded?: boolean };

function fakes(recording: Recording, answers: { pending?: PendingInvite | null; accept?: string } = {}) {
  const calls: string[] = [];
  const told: string[] = [];
  const state = { phase: recording.phase, sessionId: recording.phase === "idle" ? null : "s-running", setupNeeded: false };
  const log = <T,>(call: string, answer: T) => (calls.push(call), answer);
  const deps: InviteAnswerDeps = {
    commands: {
      pendingInvite: (id) => log(`pending_invite(${id})`, ok(answers.pending === undefined ? invite : answers.pending)),
      acceptInvite: (id) => log(`accept_invite(${id})`, answers.accept ? refused(answers.accept) : ok(invite)),
      declineInvite: (id, busy) => log(`decline_invite(${id},${busy})`, ok(null)),
      tagGuestSession: (sessionId, meetingId, hostUserId) => log(`tag_guest_session(${sessionId},${meetingId},${hostUserId})`, ok(null)),
      sessionMeeting: (id) => log(`session_meeting(${id})`, ok(recording.meetingOfRunning ? meetingFile(recording.meetingOfRunning) : null)),
    },
    controller: {
      get state() {
        return state as never;
      },
      start: vi.fn(async (sessionId: string, options?: { audioOnly?: boolean }) => {
        calls.push(`start(${sessionId}${options?.audioOnly ? ",audio only" : ""})`);
        state.setupNeeded = !options?.audioOnly && (recording.setupNeeded ?? false);
      }),
    },
    createSession: async (title) => log(`create_session(${title})`, "s-new"),
    open: (sessionId) => void calls.push(`open(${sessionId})`),
    tell: (sentence) => void told.push(sentence),
  };
  return { deps, calls, told };
}

describe("answering an invite from its notification", () => {
  const accepted = ["pending_invite(i-1)", "accept_invite(i-1)", "create_session(Ana's meeting)", "tag_guest_session(s-new,m-1,u-ana)", "open(s-new)", "start(s-new)"];
  it.each([
    { what: "accept while idle", event: event("notification_accept"), recording: { phase: "idle" }, calls: accepted, told: [] },
    { what: "confirm (a click on the notice) while idle", event: event("notification_confirm"), recording: { phase: "idle" }, calls: accepted, told: [] },
    {
      what: "accept without live transcription set up records audio only",
      event: event("notification_accept"),
      recording: { phase: "idle", setupNeeded: true },
      calls: [...accepted, "start(s-new,audio only)"],
      told: [],
    },
    {
      what: "accept while recording another meeting",
      event: event("notification_accept"),
      recording: { phase: "recording", meetingOfRunning: "m-other" },
      calls: ["pending_invite(i-1)", "session_meeting(s-running)", "decline_invite(i-1,true)"],
      told: ["You're recording another meeting."],
    },
    {
      what: "accept while recording a session of no meeting",
      event: event("notification_accept"),
      recording: { phase: "recording", meetingOfRunning: null },
      calls: ["pending_invite(i-1)", "session_meeting(s-running)", "decline_invite(i-1,true)"],
      told: ["You're recording another meeting."],
    },
    {
      what: "accept while recording this very meeting",
      event: event("notification_accept"),
      recording: { phase: "recording", meetingOfRunning: "m-1" },
      calls: ["pending_invite(i-1)", "session_meeting(s-running)", "accept_invite(i-1)", "open(s-running)"],
      told: [],
    },
    { what: "dismiss", event: event("notification_dismiss"), recording: { phase: "idle" }, calls: ["decline_invite(i-1,false)"], told: [] },
    { what: "dismiss while recording", event: event("notification_dismiss"), recording: { phase: "recording" }, calls: ["decline_invite(i-1,false)"], told: [] },
    { what: "time-out", event: event("notification_timeout"), recording: { phase: "idle" }, calls: [], told: [] },
    { what: "another notification's key", event: event("notification_accept", "meeting-e1"), recording: { phase: "idle" }, calls: [], told: [] },
  ] as { what: string; event: NotificationEvent; recording: Recording; calls: string[]; told: string[] }[])("$what", async ({ event: happened, recording, calls, told }) => {
    const fake = fakes(recording);
    await answerInvite(happened, fake.deps);
    expect(fake.calls).toEqual(calls);
    expect(fake.told).toEqual(told);
  });

  it("tells an invite that is gone, or one the backend refuses, in a sentence", async () => {
    const gone = fakes({ phase: "idle" }, { pending: null });
    await answerInvite(event("notification_accept"), gone.deps);
    expect(gone.calls).toEqual(["pending_invite(i-1)"]);
    expect(gone.told).toEqual(["This invite has expired."]);
    const late = fakes({ phase: "idle" }, { accept: "invite_expired" });
    await answerInvite(event("notification_accept"), late.deps);
    expect(late.calls).toEqual(["pending_invite(i-1)", "accept_invite(i-1)"]);
    expect(late.told).toEqual(["This invite has expired."]);
  });

  it("titles the guest's session after the invite's title, else its host", () => {
    expect(guestSessionTitle(invite)).toBe("Ana's meeting");
    expect(guestSessionTitle({ ...invite, title: " Weekly sync " })).toBe("Weekly sync");
  });
});
