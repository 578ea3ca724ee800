// Proposed edits of a session's notes (`session_proposals`, written by the command-line tool, coding
// agents or the chat): the pending ones, and applying or declining one. Applying replaces the target
// document in one transaction that holds only while the document is as the proposal saw it.

import { NOW_SQL } from "./sessions";
import { markdownToNoteDoc } from "../notes/from-markdown";
import type { Statement } from "./db";

export interface ProposalRow extends Record<string, unknown> {
  id: string;
  kind: string;
  target_id: string;
  base_updated_at: string;
  current_markdown: string;
  proposed_markdown: string;
  source: string;
  created_at: string;
}

export interface TargetRow extends Record<string, unknown> {
  id: string;
  body_format: string;
  updated_at: string;
}

export const PENDING_PROPOSALS_SQL =
  "SELECT id, kind, target_id, base_updated_at, current_markdown, proposed_markdown, source, created_at FROM session_proposals " +
  "WHERE session_id = ? AND status = 'pending' ORDER BY created_at, id";

/** The document a proposal replaces: the session's first live one of its kind, or the one `target_id` names. */
export function targetQuery(sessionId: string, proposal: Pick<ProposalRow, "kind" | "target_id">): { sql: string; params: unknown[] } {
  const byId = proposal.target_id !== "";
  return {
    sql:
      "SELECT id, body_format, updated_at FROM session_documents WHERE session_id = ? AND kind = ? AND deleted_at IS NULL" +
      (byId ? " AND id = ?" : "") +
      " ORDER BY sort_order, created_at, id LIMIT 1",
    params: byId ? [sessionId, proposal.kind, proposal.target_id] : [sessionId, proposal.kind],
  };
}

/** "fresh": the target is as the proposal saw it; "stale": it changed since; "missing": it is gone. */
export type ProposalState = "fresh" | "stale" | "missing";

export function proposalState(proposal: Pick<ProposalRow, "base_updated_at">, target: TargetRow | null): ProposalState {
  if (!target) return "missing";
  return target.updated_at === proposal.base_updated_at ? "fresh" : "stale";
}

export const STALE_PROPOSAL = "This note changed after the proposal was made.";

/** The body a proposal writes into a target of `format`: Markdown as given, editor JSON converted. */
export function proposedBody(format: string, markdown: string): { body: string; format: string } {
  if (format === "markdown") return { body: markdown, format };
  return { body: JSON.stringify(markdownToNoteDoc(markdown)), format: "prosemirror_json" };
}

/**
 * Apply: the target's new body and the proposal marked "applied", in one transaction. Unless `anyway`,
 * it holds only while the target's `updated_at` is the proposal's `base_updated_at`; the proposal must
 * still be pending.
 */
export function applyStatements(proposal: ProposalRow, target: TargetRow, anyway: boolean): Statement[] {
  const { body, format } = proposedBody(target.body_format, proposal.proposed_markdown);
  return [
    {
      sql:
        `UPDATE main.session_documents SET body = ?, body_format = ?, updated_at = ${NOW_SQL} WHERE id = ? AND deleted_at IS NULL` +
        (anyway ? "" : " AND updated_at = ?"),
      params: anyway ? [body, format, target.id] : [body, format, target.id, proposal.base_updated_at],
      expectedRowsAffected: 1,
    },
    decisionStatement(proposal.id, "applied"),
  ];
}

export function decisionStatement(proposalId: string, status: "applied" | "declined"): Statement {
  return {
    sql: `UPDATE main.session_proposals SET status = ?, updated_at = ${NOW_SQL} WHERE id = ? AND status = 'pending'`,
    params: [status, proposalId],
    expectedRowsAffected: 1,
  };
}
