// The house services on 127.0.0.1, for the suites that point the executable's settings.json `hosts`
// (`cloud_api_base`, `sign_in_base`) at it. The cloud API: GET /nango/connections and the calendar and
// ticket listings, each answered with a small record of its reply's kind. The sign-in service: the
// browser's sign-in page GET /desktop/sign-in (it ends at `redirect_uri` with a fresh `code` and the
// `state`) and POST /token (an authorization code with its PKCE verifier, or a refresh token, answered
// with a stored-session record). The connection pages GET /integrations/<id>/connect, which end at
// `redirect_uri` with `integration_id`, `state` and `status` "success", and add a connection to the
// list (`fake.connections`, which /nango/connections answers). Every request is recorded
// (fake.requests). `replies` replaces the answer of a path: { "/nango/connections": { status: 401,
// body: {} } } (with `when: (request) => boolean`, only for the requests it accepts), or answers it
// by the request's JSON body with a function ({ "/calendar/google/list-events": (request) =>
// ({ items: ... }) }, whose value is the 200 reply; a function answers only a live bearer).
// `options.user` is the signed-in user of the sessions issued, `options.connections` the connections
// listed at the start, `options.refreshTokens` the refresh tokens it takes; `fake.expire(token)` makes
// the cloud API refuse an access token with 401.
//
// Sync through the account (`fake.sync`): GET /sync/config answers `sync.config` (404 while null); the
// device enrollment routes of the relay (POST /sync/e2ee/device-enrollments, the pending list, one
// request, its seal and consume) on `sync.enrollments`; GET /sync/e2ee/workspaces/<id>/recipients
// answers `sync.recipients[id]` (once `sync.recipientsGate`, a promise, has settled), and PUT /sync/e2ee/workspaces/<id>/key keeps its body in
// `sync.keys[id]`, adds the key id to the granted recipients and the account's own grant (active, earlier
// ones not) to the set-up record's `workspaceKeyGrants`. The /sync routes take only the bearer of
// a session /token issued (else 401 with an empty body); `replies` may be changed after the start.
// With `options.witness` ({ upstream, accessToken, tokens: { <workspace id>: <relay token> } }) the
// fake also serves /witness/<workspace>... by forwarding to the relay at `upstream`, so that one
// witness token of the record reaches every workspace's log. A record in mode "token" names the relay's
// change records directly (`databaseId` "<relay>/db/<account id>" and that relay account's `token`):
// only the witness goes through the fake.
//
//   const cloud = await startFakeCloud();
//   cloud.baseUrl   // "http://127.0.0.1:<port>"
//   cloud.sessions  // the session records /token answered, in order
//   await cloud.stop();

import { createHash, randomBytes, randomUUID } from "node:crypto";
import { startRecordingServer } from "./fake-rest.mjs";

const DEFAULT_CONNECTIONS = [{ connection_id: "g1", integration_id: "google-calendar" }];

const DEFAULT_REPLIES = {
  "/calendar/google/list-calendars": { items: [{ id: "primary", summary: "Calendar", primary: true, accessRole: "owner" }] },
  "/calendar/outlook/list-calendars": { value: [{ id: "c1", name: "Calendar", isDefaultCalendar: true }] },
  "/calendar/google/list-events": {
    items: [{ id: "e1", summary: "Weekly sync", start: { dateTime: "2024-03-01T10:00:00Z" }, end: { dateTime: "2024-03-01T10:30:00Z" } }],
  },
  "/calendar/outlook/list-events": { value: [] },
  "/ticket/github/list-repos": { items: [] },
  "/ticket/github/list-tickets": { items: [] },
  "/ticket/linear/list-teams": { items: [] },
  "/ticket/linear/list-tickets": { items: [] },
};

const DEFAULT_USER = { id: "user-1", email: "ada@example.com", user_metadata: { full_name: "Ada Lovelace", avatar_url: "https://example.com/ada.png" } };

function redirect(reply, target, params) {
  let url;
  try {
    url = new URL(target);
  } catch {
    return reply.json(400, { error: "redirect_uri is not a URL" });
  }
  for (const [key, value] of Object.entries(params)) if (value !== null && value !== undefined) url.searchParams.set(key, value);
  reply.response.writeHead(302, { Location: url.toString() });
  reply.response.end();
}

export async function startFakeCloud(replies = {}, options = {}) {
  const user = options.user ?? DEFAULT_USER;
  const codes = new Map(); // code -> code_challenge
  const refreshTokens = new Set(options.refreshTokens ?? []);
  const expired = new Set();
  const sessions = [];
  const connections = structuredClone(options.connections ?? DEFAULT_CONNECTIONS);
  const sync = { config: null, enrollments: new Map(), recipients: {}, keys: {}, recipientsGate: null };
  const issue = (reply) => {
    const refresh = randomBytes(16).toString("hex");
    refreshTokens.add(refresh);
    const session = {
      access_token: `access-${randomBytes(16).toString("hex")}`,
      refresh_token: refresh,
      token_type: "bearer",
      expires_in: 3600,
      expires_at: Math.floor(Date.now() / 1000) + 3600,
      user,
    };
    sessions.push(session);
    reply.json(200, session);
  };
  const fake = await startRecordingServer((request, record, body, reply) => {
    const path = request.url;
    const own = replies[path] ?? replies[path.split("?")[0]];
    if (own && typeof own !== "function" && (!own.when || own.when(request))) return reply.json(own.status ?? 200, own.body ?? {});
    if (expired.has((request.headers.authorization ?? "").replace(/^Bearer /, ""))) return reply.json(401, { error: "token expired" });
    if (own) {
      let json = null;
      try {
        json = JSON.parse(body.toString("utf8") || "null");
        record.json = json;
      } catch {
        return reply.json(400, { error: "invalid JSON" });
      }
      return reply.json(200, own(json));
    }
    const url = new URL(path, "http://fake");
    if (request.method === "GET" && url.pathname === "/desktop/sign-in") {
      const challenge = url.searchParams.get("code_challenge");
      if (!challenge || url.searchParams.get("code_challenge_method") !== "S256") return reply.json(400, { error: "S256 code_challenge required" });
      const code = randomBytes(12).toString("hex");
      codes.set(code, challenge);
      return redirect(reply, url.searchParams.get("redirect_uri"), { code, state: url.searchParams.get("state") });
    }
    const connect = /^\/integrations\/([^/]+)\/connect$/.exec(url.pathname);
    if (request.method === "GET" && connect) {
      const integration = decodeURIComponent(connect[1]);
      connections.push({ connection_id: `${integration}-${connections.length + 1}`, integration_id: integration });
      return redirect(reply, url.searchParams.get("redirect_uri"), {
        integration_id: integration,
        state: url.searchParams.get("state"),
        status: "success",
      });
    }
    if (request.method === "POST" && url.pathname === "/token") {
      let grant;
      try {
        grant = JSON.parse(body.toString("utf8"));
        record.json = grant;
      } catch {
        return reply.json(400, { error: "invalid_request" });
      }
      if (grant.grant_type === "authorization_code") {
        const challenge = codes.get(grant.code);
        codes.delete(grant.code);
        const expected = challenge && createHash("sha256").update(String(grant.code_verifier ?? "")).digest("base64url");
        if (!challenge || expected !== challenge) return reply.json(400, { error: "invalid_grant" });
        return issue(reply);
      }
      if (grant.grant_type === "refresh_token") {
        if (!refreshTokens.delete(grant.refresh_token)) return reply.json(400, { error: "invalid_grant" });
        return issue(reply);
      }
      return reply.json(400, { error: "unsupported_grant_type" });
    }
    if (options.witness && url.pathname.startsWith("/witness/")) return forwardWitness(request, url, body, reply);
    if (url.pathname.startsWith("/sync/")) {
      const bearer = (request.headers.authorization ?? "").replace(/^Bearer /, "");
      if (!sessions.some((session) => session.access_token === bearer)) {
        reply.response.writeHead(401);
        return reply.response.end();
      }
      return syncRoute(request.method, url, body, record, reply);
    }
    if (path === "/nango/connections") return reply.json(200, { connections });
    if (!(path in DEFAULT_REPLIES)) return reply.json(404, {});
    reply.json(200, DEFAULT_REPLIES[path]);
  });
  // The witness logs of the account's workspaces, kept by the relay under one relay account each: a
  // request with the record's witness token goes on with that workspace's relay token.
  async function forwardWitness(request, url, body, reply) {
    const { upstream, accessToken, tokens } = options.witness;
    const workspace = decodeURIComponent(url.pathname.split("/")[2] ?? "");
    if ((request.headers.authorization ?? "") !== `Bearer ${accessToken}` || !(workspace in tokens)) {
      reply.response.writeHead(401);
      return reply.response.end();
    }
    try {
      const headers = { authorization: `Bearer ${tokens[workspace]}` };
      if (request.headers["content-type"]) headers["content-type"] = request.headers["content-type"];
      const answer = await fetch(`${upstream}${url.pathname}${url.search}`, { method: request.method, headers, body: request.method === "POST" ? body : undefined });
      reply.response.writeHead(answer.status, { "Content-Type": answer.headers.get("content-type") ?? "application/json" });
      reply.response.end(Buffer.from(await answer.arrayBuffer()));
    } catch {
      reply.response.writeHead(502);
      reply.response.end();
    }
  }

  const ENROLLMENTS = "/sync/e2ee/device-enrollments";
  function syncRoute(method, url, body, record, reply) {
    const read = () => {
      try {
        record.json = JSON.parse(body.toString("utf8") || "null");
      } catch {
        record.json = undefined;
      }
      return record.json;
    };
    const path = url.pathname;
    if (method === "GET" && path === "/sync/config") return sync.config === null ? reply.json(404, {}) : reply.json(200, sync.config);
    if (method === "POST" && path === ENROLLMENTS) {
      const publicKey = read()?.publicKey;
      if (typeof publicKey !== "string") return reply.json(400, {});
      const now = Date.now();
      const request = { requestId: randomUUID(), publicKey, status: "pending", package: null, createdAt: new Date(now).toISOString(), expiresAt: new Date(now + 15 * 60_000).toISOString() };
      sync.enrollments.set(request.requestId, request);
      return reply.json(200, { requestId: request.requestId, expiresAt: request.expiresAt, status: "pending" });
    }
    if (method === "GET" && path === ENROLLMENTS && url.searchParams.get("status") === "pending") {
      const pending = [...sync.enrollments.values()].filter((request) => request.status === "pending");
      return reply.json(200, pending.map(({ requestId, publicKey, createdAt, expiresAt }) => ({ requestId, publicKey, createdAt, expiresAt })));
    }
    const enrollment = new RegExp(`^${ENROLLMENTS}/([^/]+)(/seal|/consume)?$`).exec(path);
    if (enrollment) {
      const request = sync.enrollments.get(decodeURIComponent(enrollment[1]));
      if (!request) return reply.json(404, {});
      const answer = () => ({ requestId: request.requestId, expiresAt: request.expiresAt, status: request.status, ...(request.package ? { package: request.package } : {}) });
      if (method === "GET" && !enrollment[2]) return reply.json(200, answer());
      if (method === "POST" && enrollment[2] === "/seal") {
        if (request.status !== "pending") return reply.json(409, {});
        request.package = read()?.package ?? null;
        request.status = "sealed";
        return reply.json(200, answer());
      }
      if (method === "POST" && enrollment[2] === "/consume") {
        if (request.status !== "sealed") return reply.json(409, {});
        request.status = "consumed";
        request.package = null;
        return reply.json(200, answer());
      }
    }
    const workspace = /^\/sync\/e2ee\/workspaces\/([^/]+)\/(recipients|key)$/.exec(path);
    if (workspace) {
      const id = decodeURIComponent(workspace[1]);
      if (method === "GET" && workspace[2] === "recipients") {
        const answer = () => (id in sync.recipients ? reply.json(200, sync.recipients[id]) : reply.json(404, {}));
        return sync.recipientsGate ? void sync.recipientsGate.then(answer) : answer();
      }
      if (method === "PUT" && workspace[2] === "key") {
        const sealed = read();
        if (typeof sealed?.keyId !== "string" || !Array.isArray(sealed.grants)) return reply.json(400, {});
        sync.keys[id] = sealed;
        for (const grant of sealed.grants) {
          const member = (sync.recipients[id] ?? []).find((entry) => entry.userId === grant.userId);
          if (member && !member.grantedKeyIds.includes(sealed.keyId)) member.grantedKeyIds.push(sealed.keyId);
          // The account's own grant comes with its set-up record from now on, the earlier ones inactive.
          if (sync.config && grant.userId === sync.config.workspaceId) {
            const grants = (sync.config.workspaceKeyGrants ?? []).map((held) => (held.workspaceId === id ? { ...held, isActive: false } : held));
            const { ephemeralPublicKey, nonce, ciphertext } = grant;
            sync.config.workspaceKeyGrants = [...grants, { workspaceId: id, keyId: sealed.keyId, ephemeralPublicKey, nonce, ciphertext, isActive: true }];
          }
        }
        return reply.json(200, {});
      }
    }
    return reply.json(404, {});
  }

  return { ...fake, sessions, connections, sync, expire: (token) => expired.add(token) };
}
