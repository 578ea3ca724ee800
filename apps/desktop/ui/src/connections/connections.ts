// The user's connections at the cloud API: calendar ones from the calendar plugin
// (`list_connection_ids`, `is_provider_enabled`), ticket ones (GitHub, Linear) from the connection list
// itself (`GET <cloud API>/nango/connections`, the session's bearer, refreshed once after a 401), as
// no command lists them.

import { useSyncExternalStore } from "react";
import { authCommands, calendarCommands, type CalendarProviderType } from "../bindings";
import { isCloudUnauthorized, withSessionRefresh } from "../account/account";
import { joinBase, serviceBases, sessionStoreKey } from "../account/services";
import { readSession } from "../account/token-request";
import { bridgeHttp, fetchText, type HttpApi } from "../llm/transport";
import { ProviderStatusError } from "../llm/errors";

export const INTEGRATION_NAMES: Record<string, string> = {
  "google-calendar": "Google Calendar",
  outlook: "Outlook",
  github: "GitHub",
  linear: "Linear",
};

export type TicketIntegration = "github" | "linear";

export type Connections = {
  calendars: { provider: Exclude<CalendarProviderType, "apple">; connectionIds: string[]; enabled: boolean }[];
  tickets: Record<TicketIntegration, string[]>;
  problem: string | null;
};

const EMPTY: Connections = {
  calendars: [
    { provider: "google", connectionIds: [], enabled: false },
    { provider: "outlook", connectionIds: [], enabled: false },
  ],
  tickets: { github: [], linear: [] },
  problem: null,
};

/** The GitHub and Linear connection ids of a connection list's answer, in its order. */
export function ticketConnectionIds(answer: unknown): Record<TicketIntegration, string[]> {
  const ids: Record<TicketIntegration, string[]> = { github: [], linear: [] };
  const list = (answer as { connections?: unknown } | null)?.connections;
  if (!Array.isArray(list)) return ids;
  for (const item of list) {
    const { connection_id: id, integration_id: integration } = (item ?? {}) as { connection_id?: unknown; integration_id?: unknown };
    if (typeof id === "string" && (integration === "github" || integration === "linear")) ids[integration].push(id);
  }
  return ids;
}

class CloudStatusError extends Error {
  constructor(readonly status: number) {
    super(`The cloud service answered with status ${status}.`);
  }
}

/** GET of a cloud API path with the signed-in session's bearer; its JSON answer. */
export async function cloudGet(path: string, api: HttpApi = bridgeHttp): Promise<unknown> {
  const call = async () => {
    const bases = await serviceBases();
    const session = readSession(await authCommands.getItem(sessionStoreKey(bases.sign_in_base)));
    if (session === null) throw new Error("Not signed in.");
    let text = "";
    try {
      await fetchText({ method: "GET", url: joinBase(bases.cloud_api_base, path), headers: [["authorization", `Bearer ${session.access_token}`], ["accept", "application/json"]], body: null }, (piece) => (text += piece), undefined, api);
    } catch (error) {
      if (error instanceof ProviderStatusError) throw new CloudStatusError(error.status);
      throw new Error("The cloud service could not be reached.");
    }
    return JSON.parse(text) as unknown;
  };
  return withSessionRefresh(call, (error) => error instanceof CloudStatusError && error.status === 401);
}

let state: Connections = EMPTY;
const listeners = new Set<() => void>();

export async function refreshConnections(): Promise<Connections> {
  try {
    // Each of them reads the connection list at the cloud API with the session's bearer.
    const cloud = <T,>(call: () => Promise<T>) => withSessionRefresh(call, isCloudUnauthorized);
    const [ids, google, outlook, tickets] = await Promise.all([
      cloud(() => calendarCommands.listConnectionIds()),
      cloud(() => calendarCommands.isProviderEnabled("google")),
      cloud(() => calendarCommands.isProviderEnabled("outlook")),
      cloudGet("/nango/connections").then(ticketConnectionIds),
    ]);
    const enabled = { google, outlook };
    state = {
      calendars: (["google", "outlook"] as const).map((provider) => ({
        provider,
        connectionIds: ids.find((entry) => entry.provider === provider)?.connection_ids ?? [],
        enabled: enabled[provider],
      })),
      tickets,
      problem: null,
    };
  } catch (error) {
    state = { ...state, problem: `Your connections could not be read: ${error instanceof Error ? error.message : String(error)}` };
  }
  listeners.forEach((listener) => listener());
  return state;
}

export function connections(): Connections {
  return state;
}

export function useConnections(): Connections {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => state,
  );
}
