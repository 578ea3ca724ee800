// The start-up scan's notice: the sessions whose recordings left recovery audio, each a link to its page
// (which offers "Recover the missing transcript" or "Discard"); dismissed for this run of the window.

import { useSyncExternalStore } from "react";
import { useCapture } from "../capture/controller";
import { recoveryRunner } from "../capture/recovery-runner";
import { recoveryFindings, useRecoveryFindings, type RecoveryFinding } from "../capture/recovery-scan";
import { sessionTitle } from "../data/sessions";
import { sessionPath } from "../routes";
import { Link } from "./Link";

const titleOf = (finding: RecoveryFinding) => sessionTitle(finding.title);

function SessionLink({ finding }: { finding: RecoveryFinding }) {
  return <Link href={sessionPath(finding.sessionId)}>{titleOf(finding)}</Link>;
}

export function RecoveryFoundNotice() {
  const findings = useRecoveryFindings();
  const capture = useCapture();
  const runner = recoveryRunner();
  // A session left out once its recovery runs or ended, or while a recording runs on it.
  const open = useSyncExternalStore(runner.subscribe, () =>
    findings
      .filter((finding) => ["idle", "failed"].includes(runner.state(finding.sessionId).kind))
      .map((finding) => finding.sessionId)
      .join(" "),
  );
  const shown = findings.filter((finding) => open.split(" ").includes(finding.sessionId) && !(capture.phase !== "idle" && capture.sessionId === finding.sessionId));
  if (shown.length === 0) return null;
  return (
    <div className="app-notices" role="region" aria-label="Recovery audio">
      <div className="notice-box app-notice recovery-found" role="status">
        {shown.length === 1 ? (
          <p>
            Recovery audio was found for <SessionLink finding={shown[0]!} />. Open the session to recover its missing transcript.
          </p>
        ) : (
          <div>
            <p>Recovery audio was found for these sessions. Open one to recover its missing transcript.</p>
            <ul className="recovery-found-list">
              {shown.map((finding) => (
                <li key={finding.sessionId}>
                  <SessionLink finding={finding} />
                </li>
              ))}
            </ul>
          </div>
        )}
        <button type="button" className="button subtle" onClick={() => recoveryFindings().dismiss()}>
          Dismiss
        </button>
      </div>
    </div>
  );
}
