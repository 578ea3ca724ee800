// The host's invite panel while a session records: the team's members read now and every 10 s, the
// session's meeting (once it hosts one) and its invites' states every 3 s, all while the panel is
// open; answers that come after it closed are dropped. Members who record, and those whose invite is
// pending or accepted, cannot be chosen.

import { brevantoCommands, type InviteStatusEntry, type Member } from "../bindings";
import { teamErrorSentence } from "./errors";

export const MEMBERS_POLL_MS = 10_000;
export const INVITE_STATUS_POLL_MS = 3_000;

export interface InvitePanelState {
  members: Member[] | null;
  statuses: InviteStatusEntry[];
  meetingId: string | null;
  sending: boolean;
  /** The latest failure, as a sentence. */
  error: string | null;
}

export interface MemberRow {
  member: Member;
  /** The invite's state as the backend says it, or null before an invite. */
  status: string | null;
  selectable: boolean;
}

/** States that count as invited already. */
const INVITED = new Set(["pending", "accepted"]);

/** Each member with its invite's state, in the backend's order. */
export function memberRows(members: readonly Member[], statuses: readonly InviteStatusEntry[]): MemberRow[] {
  const byUser = new Map(statuses.map((entry) => [entry.invitee_user_id, entry.status]));
  return members.map((member) => {
    const status = byUser.get(member.user_id) ?? null;
    return { member, status, selectable: !member.recording && !(status !== null && INVITED.has(status)) };
  });
}

type Commands = Pick<typeof brevantoCommands, "members" | "invite" | "inviteStatus" | "sessionMeeting">;

export class InvitePanel {
  state: InvitePanelState = { members: null, statuses: [], meetingId: null, sending: false, error: null };
  private listeners = new Set<(state: InvitePanelState) => void>();
  private timers: ReturnType<typeof setInterval>[] = [];
  private statusTimer: ReturnType<typeof setInterval> | null = null;
  private generation = 0;

  constructor(
    private readonly sessionId: string,
    private readonly commands: Commands = brevantoCommands,
  ) {}

  subscribe(listener: (state: InvitePanelState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get isOpen(): boolean {
    return this.timers.length > 0;
  }

  open(): void {
    if (this.isOpen) return;
    const generation = ++this.generation;
    this.readMembers(generation);
    this.timers.push(setInterval(() => this.readMembers(generation), MEMBERS_POLL_MS));
    void this.call(generation, this.commands.sessionMeeting(this.sessionId), (meeting) => {
      if (meeting?.role === "host") this.followMeeting(generation, meeting.meeting_id);
    });
  }

  close(): void {
    this.generation += 1;
    for (const timer of this.timers) clearInterval(timer);
    if (this.statusTimer !== null) clearInterval(this.statusTimer);
    this.timers = [];
    this.statusTimer = null;
  }

  async invite(userIds: string[]): Promise<boolean> {
    if (!this.isOpen || userIds.length === 0 || this.state.sending) return false;
    const generation = this.generation;
    this.set({ sending: true, error: null });
    let sent = false;
    await this.call(generation, this.commands.invite(this.sessionId, userIds), (meetingId) => {
      sent = true;
      this.followMeeting(generation, meetingId);
    });
    if (generation === this.generation) this.set({ sending: false });
    return sent;
  }

  private followMeeting(generation: number, meetingId: string): void {
    if (generation !== this.generation) return;
    this.set({ meetingId });
    this.readStatuses(generation);
    if (this.statusTimer === null) this.statusTimer = setInterval(() => this.readStatuses(generation), INVITE_STATUS_POLL_MS);
  }

  private readMembers(generation: number): void {
    void this.call(generation, this.commands.members(), (members) => this.set({ members }));
  }

  private readStatuses(generation: number): void {
    const meetingId = this.state.meetingId;
    if (meetingId !== null) void this.call(generation, this.commands.inviteStatus(meetingId), (statuses) => this.set({ statuses }));
  }

  /** Runs a command; its answer counts only while the panel is still the same opening. */
  private async call<T>(generation: number, work: Promise<{ status: "ok"; data: T } | { status: "error"; error: string }>, done: (data: T) => void) {
    try {
      const answer = await work;
      if (generation !== this.generation) return;
      if (answer.status === "ok") done(answer.data);
      else this.set({ error: teamErrorSentence(answer.error) });
    } catch (reason) {
      if (generation === this.generation) this.set({ error: teamErrorSentence(reason instanceof Error ? reason.message : String(reason)) });
    }
  }

  private set(change: Partial<InvitePanelState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of this.listeners) listener(this.state);
  }
}
