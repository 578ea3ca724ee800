// The main window's team follow-ups: each recording's end reported (invites withdrawn first when it
// hosted a meeting), and a teammate's invite answered from its notification.

import { useEffect } from "react";
import { notificationEvents } from "../bindings";
import { recordingEnded } from "../capture/controller";
import { followRecordingEnd } from "./after-recording";
import { answerInvite, bridgeInviteDeps } from "./invite-answer";
import { tellInviteNotice } from "./invite-notice";

export function TeamFollower() {
  useEffect(() => {
    const stopEnds = recordingEnded.on((end) => {
      followRecordingEnd(end).catch((reason: unknown) => console.warn("The recording's team follow-up failed", reason));
    });
    const deps = bridgeInviteDeps(tellInviteNotice);
    const stopInvites = notificationEvents.notificationEvent((event) => void answerInvite(event.payload, deps));
    return () => {
      stopEnds();
      stopInvites();
    };
  }, []);
  return null;
}
