// Connecting an integration through the browser, with the instruction view: the loopback callback
// server bound to a random state, the cloud API's connection page, then the callback's outcome: a
// success refreshes the connections, a disconnected connection's calendars and events are tombstoned,
// an app path in `return_to` is followed, any other status is told.

import { useSyncExternalStore } from "react";
import { deeplink2Commands, type IntegrationCallbackSearch } from "../bindings";
import { executeTransaction, type Statement } from "../data/db";
import { enterInstruction, leaveInstruction } from "../account/instruction-window";
import { randomUnreserved } from "../account/pkce";
import { connectPageUrl, serviceBases } from "../account/services";
import { APP_SCHEME } from "../account/sign-in-flow";
import { navigate } from "../routes";
import { INTEGRATION_NAMES, refreshConnections } from "./connections";
import { refreshCalendars } from "../calendar/refresh";

const CONNECT_TIMEOUT_MS = 10 * 60 * 1000;

type Pending = { integrationId: string; returnTo: string; timeout: ReturnType<typeof setTimeout> };

let pending: Pending | null = null;
let outcome: string | null = null;
const listeners = new Set<() => void>();
const changed = () => listeners.forEach((listener) => listener());

/** The last connection's outcome when it did not succeed, until the next one starts. */
export function useConnectOutcome(): string | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => outcome,
  );
}

export function nameOf(integrationId: string): string {
  return INTEGRATION_NAMES[integrationId] ?? integrationId;
}

/** An app path ("/app…") of this origin, or null. */
export function appReturnPath(value: string | null): string | null {
  if (value === null || !/^\/app(?:[/?#]|$)/.test(value)) return null;
  return value;
}

/** The statements that tombstone a connection's calendars and their events. */
export function tombstonePlan(connectionId: string, now: string): Statement[] {
  return [
    {
      sql: "UPDATE events SET deleted_at = ?, updated_at = ? WHERE deleted_at IS NULL AND calendar_id IN (SELECT id FROM calendars WHERE connection_id = ?)",
      params: [now, now, connectionId],
    },
    { sql: "UPDATE calendars SET deleted_at = ?, updated_at = ? WHERE deleted_at IS NULL AND connection_id = ?", params: [now, now, connectionId] },
  ];
}

export async function startConnect(integrationId: string): Promise<void> {
  if (pending !== null) return;
  outcome = null;
  const state = randomUnreserved();
  try {
    const bases = await serviceBases();
    const port = await deeplink2Commands.startCallbackServer(APP_SCHEME, state, null);
    const page = connectPageUrl(bases.cloud_api_base, integrationId, { redirectUri: `http://127.0.0.1:${port}/integration/callback`, state });
    pending = { integrationId, returnTo: "", timeout: setTimeout(() => void finish(`Connecting ${nameOf(integrationId)} took too long. Try again.`, null), CONNECT_TIMEOUT_MS) };
    changed();
    const returnTo = await enterInstruction("integration", page);
    if (pending !== null) pending.returnTo = returnTo;
  } catch (error) {
    await finish(`Connecting ${nameOf(integrationId)} could not start: ${error instanceof Error ? error.message : String(error)}`, null);
  }
}

export function cancelConnect(): Promise<void> {
  return finish(null, null);
}

async function finish(message: string | null, returnTo: string | null): Promise<void> {
  const ending = pending;
  pending = null;
  outcome = message;
  if (ending !== null) {
    clearTimeout(ending.timeout);
    await leaveInstruction(returnTo ?? ending.returnTo);
    await deeplink2Commands.stopCallbackServer().catch(() => console.warn("The callback server could not be stopped"));
  } else if (returnTo !== null) {
    navigate(returnTo);
  }
  changed();
}

export async function handleIntegrationCallback(search: IntegrationCallbackSearch): Promise<void> {
  if (search.disconnected_connection_id) {
    await executeTransaction(tombstonePlan(search.disconnected_connection_id, new Date().toISOString())).catch(() =>
      console.warn("A disconnected connection's calendars could not be removed"),
    );
  }
  const message = search.status === "success" ? null : `Connecting ${nameOf(search.integration_id)} did not finish (${search.status}).`;
  if (search.status === "success" || search.disconnected_connection_id) {
    await refreshConnections();
    void refreshCalendars();
  }
  await finish(message, appReturnPath(search.return_to));
}
