// The addresses of the house services: the sign-in service and the cloud API, both from the back end's
// table of remote hosts (`service_bases`); nothing here knows a host of its own. Every query is built
// with URLSearchParams.

import { authCommands, type ServiceBases } from "../bindings";

let bases: Promise<ServiceBases> | null = null;

/** The table's bases, asked once per page (the back end reads them at start-up only). */
export function serviceBases(): Promise<ServiceBases> {
  if (bases === null) {
    bases = authCommands.serviceBases();
    bases.catch(() => (bases = null));
  }
  return bases;
}

/** `base` (which may end in "/" or carry a path) joined with `path`, which begins with "/". */
export function joinBase(base: string, path: string): string {
  return base.replace(/\/+$/, "") + path;
}

export function signInPageUrl(signInBase: string, query: { redirectUri: string; state: string; codeChallenge: string }): string {
  const params = new URLSearchParams({
    redirect_uri: query.redirectUri,
    state: query.state,
    code_challenge: query.codeChallenge,
    code_challenge_method: "S256",
  });
  return `${joinBase(signInBase, "/desktop/sign-in")}?${params.toString()}`;
}

export function tokenEndpoint(signInBase: string): string {
  return joinBase(signInBase, "/token");
}

export function connectPageUrl(cloudApiBase: string, integrationId: string, query: { redirectUri: string; state: string }): string {
  const params = new URLSearchParams({ redirect_uri: query.redirectUri, state: query.state });
  return `${joinBase(cloudApiBase, `/integrations/${encodeURIComponent(integrationId)}/connect`)}?${params.toString()}`;
}

/** The sign-in store's key of the session: "sb-" + the first dot-separated label of the sign-in host + "-auth-token". */
export function sessionStoreKey(signInBase: string): string {
  let host = "";
  try {
    host = new URL(signInBase).hostname;
  } catch {
    host = "";
  }
  const label = host.split(".")[0] ?? "";
  return `sb-${label}-auth-token`;
}
