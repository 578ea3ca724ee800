// What the database says of encrypted sync for one account: the changes waiting to be sent and the
// freshness witness's last sequence this computer has seen. No command reports the replica loop yet.

import { bridgeDb, execute, type DbBridge } from "../data/db";

export interface ReplicaStatus {
  unsentChanges: number;
  /** Null until the witness was read or written once. */
  lastSequence: number | null;
}

const STATUS_SQL = `SELECT
  (SELECT COUNT(*) FROM e2ee_dirty_rows WHERE workspace_id = ?1) AS unsent,
  (SELECT last_sequence FROM e2ee_witness_state WHERE workspace_id = ?1) AS last_sequence`;

export async function readReplicaStatus(workspaceId: string, db: DbBridge = bridgeDb): Promise<ReplicaStatus> {
  const [row] = await execute<{ unsent: unknown; last_sequence: unknown }>(STATUS_SQL, [workspaceId], db);
  return {
    unsentChanges: typeof row?.unsent === "number" ? row.unsent : 0,
    lastSequence: typeof row?.last_sequence === "number" ? row.last_sequence : null,
  };
}

export const STATUS_POLL_MS = 5000;
