import { describe, expect, it } from "vitest";
import { teamErrorSentence } from "./errors";

describe("team refusals as sentences", () => {
  it.each([
    ["unauthorized", "Your team no longer accepts this computer. Enter a new invite code in Settings > Team."],
    ["invites_unavailable", "Your team's invites are not available right now. Try again in a few minutes."],
    ["invitee_busy", "That teammate is recording another meeting. Invite them again once they stop."],
    ["already_invited", "That teammate is invited to this meeting already."],
    ["different_meetings", "These recordings belong to different meetings, so they can't be linked."],
    ["invite_expired", "This invite has expired."],
    ["guest_recording", "Only the teammate who invited you can invite others to this meeting."],
    ["not enrolled", "This computer hasn't joined a team. Join one in Settings > Team."],
    // Enrolment's own sentences pass through; the HTTP client's texts get the general description.
    ["That invite code wasn't recognized.", "That invite code wasn't recognized."],
    ["http connect failed: connection refused", "Brevanto could not connect to the server (connection refused). Check the server address in the settings and the network connection"],
  ])("%s", (code, sentence) => {
    expect(teamErrorSentence(code)).toBe(sentence);
  });
});
