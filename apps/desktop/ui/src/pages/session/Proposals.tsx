import { useState } from "react";
import { failedStepText, userErrorText } from "../../command-errors";
import { execute, executeTransaction, useLiveQuery } from "../../data/db";
import { formatWhen, useDatePrefs } from "../../data/dates";
import {
  applyStatements,
  decisionStatement,
  PENDING_PROPOSALS_SQL,
  proposalState,
  STALE_PROPOSAL,
  targetQuery,
  type ProposalRow,
  type TargetRow,
} from "../../data/proposals";
import { replaceNote } from "../../notes/replacement";

const SOURCE_NAMES: Record<string, string> = { cli: "the command-line tool", mcp: "a coding agent", chat: "the chat", "in-app chat": "the chat" };

function sourceName(source: string): string {
  return SOURCE_NAMES[source] ?? (source.trim() === "" ? "an assistant" : source);
}

type Outcome = { kind: "stale" } | { kind: "missing" } | { kind: "error"; text: string } | null;

const errorText = userErrorText;

function Proposal({ sessionId, proposal }: { sessionId: string; proposal: ProposalRow }) {
  const dates = useDatePrefs();
  const [outcome, setOutcome] = useState<Outcome>(null);
  const [busy, setBusy] = useState(false);
  const target = async (): Promise<TargetRow | null> => {
    const { sql, params } = targetQuery(sessionId, proposal);
    return (await execute<TargetRow>(sql, params))[0] ?? null;
  };
  const apply = async (anyway: boolean) => {
    setBusy(true);
    try {
      const found = await target();
      const state = proposalState(proposal, found);
      if (state === "missing") return setOutcome({ kind: "missing" });
      if (state === "stale" && !anyway) return setOutcome({ kind: "stale" });
      try {
        await replaceNote(sessionId, () => executeTransaction(applyStatements(proposal, found!, anyway)));
      } catch (reason) {
        // The note may have changed between the check and the write.
        if (!anyway && proposalState(proposal, await target()) === "stale") return setOutcome({ kind: "stale" });
        throw reason;
      }
    } catch (reason) {
      setOutcome({ kind: "error", text: failedStepText("The proposal was not applied", reason, undefined, errorText) });
    } finally {
      setBusy(false);
    }
  };
  const decline = () => {
    setBusy(true);
    executeTransaction([decisionStatement(proposal.id, "declined")]).then(
      () => setBusy(false),
      (reason: unknown) => {
        setBusy(false);
        setOutcome({ kind: "error", text: failedStepText("The proposal was not declined", reason, undefined, errorText) });
      },
    );
  };
  const headingId = `proposal-${proposal.id}`;
  return (
    <article className="proposal" aria-labelledby={headingId}>
      <h3 id={headingId}>
        A change to the {proposal.kind || "note"} from {sourceName(proposal.source)}
        <span className="muted"> · {formatWhen(proposal.created_at, dates)}</span>
      </h3>
      <div className="proposal-sides">
        <figure>
          <figcaption>Now</figcaption>
          <pre className="markdown-text">{proposal.current_markdown}</pre>
        </figure>
        <figure>
          <figcaption>Proposed</figcaption>
          <pre className="markdown-text">{proposal.proposed_markdown}</pre>
        </figure>
      </div>
      {outcome?.kind === "stale" && (
        <p className="notice-box" role="alert">
          {STALE_PROPOSAL} Applying it replaces the changes made since.
        </p>
      )}
      {outcome?.kind === "missing" && (
        <p className="notice-box" role="alert">
          The {proposal.kind || "note"} this proposal is for no longer exists. Decline it to clear it away.
        </p>
      )}
      {outcome?.kind === "error" && (
        <p className="error-text" role="alert">
          {outcome.text}
        </p>
      )}
      <div className="proposal-actions">
        {outcome?.kind === "stale" ? (
          <button type="button" className="button" disabled={busy} onClick={() => void apply(true)}>
            Apply anyway
          </button>
        ) : (
          outcome?.kind !== "missing" && (
            <button type="button" className="button primary" disabled={busy} onClick={() => void apply(false)}>
              Apply
            </button>
          )
        )}
        <button type="button" className="button subtle" disabled={busy} onClick={decline}>
          Decline
        </button>
      </div>
    </article>
  );
}

/** The session's pending proposals, oldest first; nothing when there are none. */
export function Proposals({ sessionId }: { sessionId: string }) {
  const proposals = useLiveQuery<ProposalRow>(PENDING_PROPOSALS_SQL, [sessionId]);
  if (proposals.status === "error")
    return (
      <p className="error-text" role="alert">
        Could not load the proposed changes: {proposals.message}
      </p>
    );
  if (proposals.status !== "ready" || proposals.rows.length === 0) return null;
  return (
    <section className="panel proposals" aria-labelledby="proposals-heading">
      <h2 id="proposals-heading">Proposed changes</h2>
      {proposals.rows.map((proposal) => (
        <Proposal key={proposal.id} sessionId={sessionId} proposal={proposal} />
      ))}
    </section>
  );
}
