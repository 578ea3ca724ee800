// The database through the bridge: statements, transactions and live queries (SQL with `?` parameters).
// A write of a session's table names it `main.<table>`: a note window reads its session's tables
// through views of the same names, which take no writes (the main window has none; the name is the same).

import { useEffect, useState } from "react";
import { dbCommands, type TransactionStatement } from "../bindings";
import { Channel } from "../bridge";
import { userErrorText } from "../command-errors";

export type Row = Record<string, unknown>;

/** A statement of a transaction; with `expectedRowsAffected`, another number of changed rows rolls it back. */
export type Statement = Omit<TransactionStatement, "params" | "expectedRowsAffected"> & {
  params?: unknown[];
  expectedRowsAffected?: number;
};

/** One message of a live query: every result in full, or the error text. */
export type QueryEvent = { event: "result"; data: Row[] } | { event: "error"; data: string };

/** The database commands the data layer uses (the generated bindings'); the tests give a fake. */
export interface DbBridge {
  execute: (sql: string, params: unknown[]) => Promise<unknown[]>;
  executeTransaction: (statements: TransactionStatement[]) => Promise<number[]>;
  subscribe: (sql: string, params: unknown[], onEvent: Channel<unknown>) => Promise<{ id: string }>;
  unsubscribe: (subscriptionId: string) => Promise<unknown>;
  channel: (onMessage: (event: QueryEvent) => void) => Channel<unknown>;
}

export const bridgeDb: DbBridge = {
  ...dbCommands,
  channel: (onMessage) => new Channel<unknown>((message) => onMessage(message as QueryEvent)),
};

export async function execute<T extends Row = Row>(sql: string, params: unknown[] = [], db: DbBridge = bridgeDb): Promise<T[]> {
  return (await db.execute(sql, params)) as T[];
}

/** Runs the statements in one write transaction; gives each one's number of changed rows. */
export function executeTransaction(statements: Statement[], db: DbBridge = bridgeDb): Promise<number[]> {
  return db.executeTransaction(
    statements.map(({ sql, params = [], expectedRowsAffected }) =>
      expectedRowsAffected === undefined ? { sql, params } : { sql, params, expectedRowsAffected },
    ),
  );
}

export type LiveQueryState<T> =
  | { status: "loading" }
  | { status: "ready"; rows: T[] }
  | { status: "error"; message: string };

/**
 * Subscribes to a live query; `onChange` gets every result or error. The returned function ends the
 * subscription, also when it is called before the back end has registered it (it then unsubscribes
 * as soon as the id arrives, and drops whatever comes before).
 */
export function subscribeLive<T extends Row = Row>(
  sql: string,
  params: unknown[],
  onChange: (state: LiveQueryState<T>) => void,
  db: DbBridge = bridgeDb,
): () => void {
  let ended = false;
  let id: string | null = null;
  const channel = db.channel((message) => {
    if (ended) return;
    if (message.event === "result") onChange({ status: "ready", rows: message.data as T[] });
    else onChange({ status: "error", message: String(message.data) });
  });
  const unsubscribe = (subscriptionId: string) =>
    db.unsubscribe(subscriptionId).catch((error: unknown) => {
      console.warn("live query unsubscribe failed", error);
    });
  db.subscribe(sql, params, channel).then(
    (registration) => {
      id = registration.id;
      if (ended) void unsubscribe(id);
    },
    (error: unknown) => {
      if (!ended) onChange({ status: "error", message: userErrorText(error) });
    },
  );
  return () => {
    if (ended) return;
    ended = true;
    if (id !== null) void unsubscribe(id);
  };
}

/** A live query's latest state in a component; it re-subscribes when the SQL or parameters change. */
export function useLiveQuery<T extends Row = Row>(sql: string, params: unknown[] = []): LiveQueryState<T> {
  const [state, setState] = useState<LiveQueryState<T>>({ status: "loading" });
  const key = JSON.stringify(params);
  useEffect(() => {
    setState({ status: "loading" });
    return subscribeLive<T>(sql, JSON.parse(key) as unknown[], setState);
  }, [sql, key]);
  return state;
}
