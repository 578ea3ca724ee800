// "Propose as the meeting's note" under a Markdown block of an answer: the user picks the document
// (the note or a generated note), and a proposal waits for review on the session page.

import { useState } from "react";
import { failedStepText, userErrorText } from "../command-errors";
import { proposalTargets, proposeForDocument, targetLabel, type ProposalTarget } from "./proposal";

type State = { step: "idle" } | { step: "choosing"; targets: ProposalTarget[]; chosen: string } | { step: "done" } | { step: "error"; text: string };

export function ProposeBlock({ sessionId, markdown }: { sessionId: string; markdown: string }) {
  const [state, setState] = useState<State>({ step: "idle" });
  const [busy, setBusy] = useState(false);
  const open = async () => {
    setBusy(true);
    try {
      const targets = await proposalTargets(sessionId);
      if (targets.length === 0) setState({ step: "error", text: "This meeting has no note yet. Type a note or generate one, then propose again." });
      else setState({ step: "choosing", targets, chosen: targets[0]!.id });
    } catch (error) {
      setState({ step: "error", text: `The meeting's notes could not be read: ${userErrorText(error)}.` });
    } finally {
      setBusy(false);
    }
  };
  const propose = async (targets: ProposalTarget[], chosen: string) => {
    const target = targets.find((candidate) => candidate.id === chosen);
    if (!target) return;
    setBusy(true);
    try {
      await proposeForDocument(sessionId, target, markdown);
      setState({ step: "done" });
    } catch (error) {
      setState({ step: "error", text: failedStepText("The proposal was not saved", error) });
    } finally {
      setBusy(false);
    }
  };
  if (state.step === "done") return <p className="muted chat-propose" role="status">Proposed. Review it on the session page.</p>;
  if (state.step === "choosing")
    return (
      <div className="chat-propose">
        <label>
          Propose for{" "}
          <select value={state.chosen} onChange={(event) => setState({ ...state, chosen: event.target.value })}>
            {state.targets.map((target) => (
              <option key={target.id} value={target.id}>
                {targetLabel(target)}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="button primary" disabled={busy} onClick={() => void propose(state.targets, state.chosen)}>
          Send proposal
        </button>
        <button type="button" className="button subtle" onClick={() => setState({ step: "idle" })}>
          Cancel
        </button>
      </div>
    );
  return (
    <div className="chat-propose">
      <button type="button" className="button subtle" disabled={busy} onClick={() => void open()}>
        Propose as the meeting&apos;s note
      </button>
      {state.step === "error" && <p className="error-text">{state.text}</p>}
    </div>
  );
}
