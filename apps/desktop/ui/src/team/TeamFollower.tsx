// The main window's team follow-ups: each recording's end reported (invites withdrawn first when it
// hosted a meeting).

import { useEffect } from "react";
import { recordingEnded } from "../capture/controller";
import { followRecordingEnd } from "./after-recording";

export function TeamFollower() {
  useEffect(
    () =>
      recordingEnded.on((end) => {
        followRecordingEnd(end).catch((reason: unknown) => console.warn("The recording's team follow-up failed", reason));
      }),
    [],
  );
  return null;
}
