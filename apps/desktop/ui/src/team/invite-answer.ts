// A teammate's invite answered from its notification ("meeting-invite:<invite id>"): confirming or
// accepting it records this side of the call in a new session tagged as the meeting's guest, unless a
// recording of another meeting runs (then the invite is declined as busy); dismissing it declines it;
// a time-out leaves it to expire. What the user should know is told in a sentence.

import { brevantoCommands, type NotificationEvent, type PendingInvite } from "../bindings";
import { captureController, type CaptureController } from "../capture/controller";
import { execute } from "../data/db";
import { createSession } from "../data/sessions";
import { navigate, sessionPath } from "../routes";
import { teamErrorSentence } from "./errors";

export const INVITE_KEY_PREFIX = "meeting-invite:";

export type InviteAction = "accept" | "decline" | "none";

/** The invite id a notification's key names, or null for another notification. */
export function inviteIdOf(key: string): string | null {
  return key.startsWith(INVITE_KEY_PREFIX) && key.length > INVITE_KEY_PREFIX.length ? key.slice(INVITE_KEY_PREFIX.length) : null;
}

export function inviteAction(event: NotificationEvent): InviteAction {
  switch (event.type) {
    case "notification_confirm":
    case "notification_accept":
      return "accept";
    case "notification_dismiss":
      return "decline";
    default:
      return "none";
  }
}

export function guestSessionTitle(invite: PendingInvite & { title?: string | null }): string {
  return invite.title?.trim() ? invite.title.trim() : `${invite.host_name}'s meeting`;
}

export interface InviteAnswerDeps {
  commands: Pick<typeof brevantoCommands, "pendingInvite" | "acceptInvite" | "declineInvite" | "tagGuestSession" | "sessionMeeting">;
  controller: Pick<CaptureController, "state" | "start">;
  /** Creates a session with this title; gives its id. */
  createSession: (title: string) => Promise<string>;
  open: (sessionId: string) => void;
  /** Tells the user a sentence. */
  tell: (sentence: string) => void;
}

export const bridgeInviteDeps = (tell: (sentence: string) => void): InviteAnswerDeps => ({
  commands: brevantoCommands,
  controller: captureController(),
  createSession: async (title) => {
    const id = await createSession();
    await execute("UPDATE main.sessions SET title = ? WHERE id = ?", [title, id]);
    return id;
  },
  open: (sessionId) => navigate(sessionPath(sessionId)),
  tell,
});

export const EXPIRED_SENTENCE = "This invite has expired.";
export const BUSY_SENTENCE = "You're recording another meeting.";

/** Answers the invite a notification event names; resolves once done (failures told, never rejecting). */
export async function answerInvite(event: NotificationEvent, deps: InviteAnswerDeps): Promise<void> {
  const inviteId = inviteIdOf(event.key);
  const action = inviteAction(event);
  if (inviteId === null || action === "none") return;
  const { commands, controller, tell } = deps;
  const refused = (error: string) => tell(teamErrorSentence(error));
  try {
    if (action === "decline") {
      const declined = await commands.declineInvite(inviteId, false);
      if (declined.status === "error") refused(declined.error);
      return;
    }
    const pending = await commands.pendingInvite(inviteId);
    if (pending.status === "error") return refused(pending.error);
    if (pending.data === null) return tell(EXPIRED_SENTENCE);
    const running = controller.state.phase !== "idle" ? controller.state.sessionId : null;
    if (running !== null) {
      const meeting = await commands.sessionMeeting(running);
      if (meeting.status === "ok" && meeting.data?.meeting_id === pending.data.meeting_id) {
        // This call records already: the host learns the answer, and the recording stays as it is.
        const accepted = await commands.acceptInvite(inviteId);
        if (accepted.status === "error") return refused(accepted.error);
        return deps.open(running);
      }
      const declined = await commands.declineInvite(inviteId, true);
      if (declined.status === "error") console.warn("The busy answer was not sent", declined.error);
      return tell(BUSY_SENTENCE);
    }
    const accepted = await commands.acceptInvite(inviteId);
    if (accepted.status === "error") return refused(accepted.error);
    const invite = accepted.data;
    const sessionId = await deps.createSession(guestSessionTitle(invite));
    const tagged = await commands.tagGuestSession(sessionId, invite.meeting_id, invite.host_user_id);
    if (tagged.status === "error") console.warn("The session was not tagged as the meeting's guest", tagged.error);
    deps.open(sessionId);
    await controller.start(sessionId);
    // Without live transcription set up the call is still recorded: audio only, transcribed later.
    if (controller.state.phase === "idle" && controller.state.setupNeeded) await controller.start(sessionId, { audioOnly: true });
  } catch (reason) {
    tell(`The invite could not be answered: ${teamErrorSentence(reason instanceof Error ? reason.message : String(reason))}`);
  }
}
