// A Markdown block of a chat answer proposed as a new version of one of the meeting's documents: a
// pending `session_proposals` row, reviewed with the session page's proposals. Nothing else is written.

import { bridgeDb, execute, executeTransaction, type DbBridge } from "../data/db";
import { SESSION_WORKSPACE_SQL } from "../data/workspace";
import { uuidV4 } from "../ids";
import { documentMarkdown } from "../notes/generate";

export const CHAT_PROPOSAL_SOURCE = "in-app chat";

export interface ProposalTarget extends Record<string, unknown> {
  id: string;
  kind: string;
  title: string;
  body: string;
  body_format: string;
  updated_at: string;
}

/** The documents a block can be proposed for: the note first, then the generated notes. */
export const PROPOSAL_TARGETS_SQL =
  "SELECT id, kind, title, body, body_format, updated_at FROM session_documents WHERE session_id = ? AND kind IN ('note', 'summary', 'template_output') AND deleted_at IS NULL " +
  "ORDER BY CASE kind WHEN 'note' THEN 0 ELSE 1 END, sort_order, created_at, id";

export function targetLabel(target: Pick<ProposalTarget, "kind" | "title">): string {
  if (target.kind === "note") return "The note";
  return target.title.trim() === "" ? "Generated notes" : target.title;
}

export async function proposalTargets(sessionId: string, db: DbBridge = bridgeDb): Promise<ProposalTarget[]> {
  return execute<ProposalTarget>(PROPOSAL_TARGETS_SQL, [sessionId], db);
}

/** The pending proposal of `markdown` for `target`, as the target reads now. */
export async function proposeForDocument(sessionId: string, target: ProposalTarget, markdown: string, db: DbBridge = bridgeDb): Promise<string> {
  const id = uuidV4();
  await executeTransaction(
    [
      {
        sql:
          "INSERT INTO main.session_proposals (id, workspace_id, session_id, kind, target_id, base_updated_at, current_markdown, proposed_markdown, source) " +
          `VALUES (?, ${SESSION_WORKSPACE_SQL}, ?, ?, ?, ?, ?, ?, ?)`,
        params: [id, sessionId, sessionId, target.kind, target.id, target.updated_at, documentMarkdown(target.body, target.body_format), markdown, CHAT_PROPOSAL_SOURCE],
      },
    ],
    db,
  );
  return id;
}
