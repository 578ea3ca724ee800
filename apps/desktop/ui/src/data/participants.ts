// A session's participants (`session_participants`): the live ones that are not "excluded", with the
// person and organisation joined; adding a person (found, or made with `createPersonStatements`) as a
// "manual" participant, and removing one by soft delete.

import { bridgeDb, execute, executeTransaction, type DbBridge, type Statement } from "./db";
import { NOW_SQL } from "./sessions";
import { createPersonStatements, type NewPerson } from "./people";
import { uuidV4 } from "../ids";
import { sessionWorkspaceId } from "./workspace";

export interface ParticipantRow extends Record<string, unknown> {
  id: string;
  workspace_id: string;
  owner_user_id: string;
  session_id: string;
  /** '' when the participant is not linked to a person. */
  human_id: string;
  display_name: string;
  email: string;
  role: string;
  source: string;
  job_title: string;
  organization_id: string;
  organization_name: string;
  metadata_json: string;
  created_at: string;
  updated_at: string;
  /** 1 when the linked person is live (their page exists), else 0. */
  person_live: number;
}

/** The session's participants in the order they were added (parameter: the session id). */
export const SESSION_PARTICIPANTS_SQL =
  "SELECT participant.id, participant.workspace_id, participant.owner_user_id, participant.session_id, participant.human_id, " +
  "COALESCE(NULLIF(human.name, ''), participant.display_name) AS display_name, " +
  "COALESCE(NULLIF(human.email, ''), participant.email) AS email, participant.role, participant.source, " +
  "COALESCE(human.job_title, '') AS job_title, COALESCE(human.organization_id, '') AS organization_id, " +
  "COALESCE(organization.name, '') AS organization_name, participant.metadata_json, participant.created_at, participant.updated_at, " +
  "human.id IS NOT NULL AS person_live " +
  "FROM session_participants participant " +
  "JOIN sessions session ON session.id = participant.session_id AND session.deleted_at IS NULL " +
  "LEFT JOIN humans human ON human.id = participant.human_id AND human.deleted_at IS NULL " +
  "LEFT JOIN organizations organization ON organization.id = human.organization_id AND organization.deleted_at IS NULL " +
  "WHERE participant.session_id = ? AND participant.deleted_at IS NULL AND participant.source <> 'excluded' " +
  "ORDER BY participant.created_at, participant.id";

/** The people the participants are linked to, once each, in the participants' order. */
export function participantHumanIds(rows: readonly Pick<ParticipantRow, "human_id">[]): string[] {
  return [...new Set(rows.map((row) => row.human_id).filter((id) => id !== ""))];
}

/** The people taking part in a session, read once (for a capture's start). */
export async function readParticipantHumanIds(sessionId: string, db: DbBridge = bridgeDb): Promise<string[]> {
  return participantHumanIds(await execute<ParticipantRow>(SESSION_PARTICIPANTS_SQL, [sessionId], db));
}

/**
 * Adds a live person to a live session as a "manual" participant, in the session's workspace; nothing
 * when they take part already.
 */
export function addParticipantStatement(sessionId: string, humanId: string, participantId: string): Statement {
  return {
    sql:
      "INSERT INTO main.session_participants (id, workspace_id, owner_user_id, session_id, human_id, display_name, email, source, created_at, updated_at) " +
      `SELECT ?, s.workspace_id, s.owner_user_id, s.id, h.id, h.name, h.email, 'manual', ${NOW_SQL}, ${NOW_SQL} ` +
      "FROM sessions s JOIN humans h ON h.id = ? AND h.deleted_at IS NULL WHERE s.id = ? AND s.deleted_at IS NULL " +
      "AND NOT EXISTS (SELECT 1 FROM session_participants p WHERE p.session_id = s.id AND p.human_id = h.id " +
      "AND p.deleted_at IS NULL AND p.source <> 'excluded')",
    params: [participantId, humanId, sessionId],
  };
}

export function addParticipant(sessionId: string, humanId: string): Promise<number[]> {
  return executeTransaction([addParticipantStatement(sessionId, humanId, uuidV4())]);
}

/** Makes the person and adds them, in one transaction; gives the person's id. */
export async function addNewParticipant(sessionId: string, person: NewPerson): Promise<string> {
  const personId = uuidV4();
  const workspaceId = await sessionWorkspaceId(sessionId);
  await executeTransaction([...createPersonStatements(person, personId, uuidV4(), workspaceId), addParticipantStatement(sessionId, personId, uuidV4())]);
  return personId;
}

export function removeParticipant(participantId: string): Promise<number[]> {
  return executeTransaction([
    {
      sql: `UPDATE main.session_participants SET deleted_at = ${NOW_SQL}, updated_at = ${NOW_SQL} WHERE id = ? AND deleted_at IS NULL`,
      params: [participantId],
    },
  ]);
}
