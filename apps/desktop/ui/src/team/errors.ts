// The team commands' refusals as sentences. The plugin answers with a short code for the outcomes a
// user meets (an invite turned away, a device the team no longer knows); other texts are messages and
// go through the general descriptions.

import { describeCommandError } from "../command-errors";

const CODE_SENTENCES: Record<string, string> = {
  unauthorized: "Your team no longer accepts this computer. Enter a new invite code in Settings > Team.",
  invites_unavailable: "Your team's invites are not available right now. Try again in a few minutes.",
  invitee_busy: "That teammate is recording another meeting. Invite them again once they stop.",
  already_invited: "That teammate is invited to this meeting already.",
  different_meetings: "These recordings belong to different meetings, so they can't be linked.",
  invite_expired: "This invite has expired.",
  guest_recording: "Only the teammate who invited you can invite others to this meeting.",
  "not enrolled": "This computer hasn't joined a team. Join one in Settings > Team.",
};

/** The sentence a user reads for a team command's refusal. */
export function teamErrorSentence(error: string): string {
  return CODE_SENTENCES[error] ?? describeCommandError(error);
}
