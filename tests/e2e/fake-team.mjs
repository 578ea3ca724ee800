// The team backend on 127.0.0.1 and the object store behind its presigned addresses, for the suites
// that point settings.json's `hosts` (`team_api_base`) at it. It enrols the invite code "E2E-INVITE"
// (device token "e2e-device-token"), answers "/time", keeps every "/invites/pending" body
// (fake.pendingBodies), presigns a PUT to its own "/store/<session>/<file>" with the file's
// Content-MD5, and takes the PUT only when the body's MD5 matches it (fake.objects: path → bytes).
// It answers "/team-config" with fake.teamConfig (a speech-to-text and a language model setup, keys
// "team-stt-key-e2e" and "team-llm-key-e2e"), keeps the "/terms/accept" bodies (fake.termsBodies); with fake.revoked set it answers every
// authenticated request 401, as a team that removed the device.
//
//   const team = await startFakeTeam();
//   team.baseUrl   // "http://127.0.0.1:<port>"

import { createHash } from "node:crypto";
import { startRecordingServer } from "./fake-rest.mjs";

const TOKEN = "e2e-device-token";

export async function startFakeTeam() {
  const objects = new Map();
  const pendingBodies = [];
  const termsBodies = [];
  const state = { revoked: false };
  const teamConfig = {
    stt: { provider: "deepgram", model: "nova-3", api_key: "team-stt-key-e2e", base_url: "https://stt.team.example", version: "1" },
    llm: { provider: "openai", model: "gpt-4o-mini", api_key: "team-llm-key-e2e", base_url: null, version: "1" },
  };
  const fake = await startRecordingServer((request, record, body, reply, port) => {
    const path = request.url;
    if (request.method === "PUT" && path.startsWith("/store/")) {
      const md5 = createHash("md5").update(body).digest("base64");
      if (request.headers["content-md5"] !== md5 || request.headers.authorization) return reply.json(400, { error: "md5" });
      objects.set(decodeURIComponent(path.slice("/store/".length)), body);
      return reply.json(200, {});
    }
    const json = body.length ? JSON.parse(body.toString("utf8")) : null;
    record.json = json;
    if (path === "/enroll") {
      if (json?.invite_code !== "E2E-INVITE") return reply.json(404, {});
      return reply.json(200, { org_id: "org-e2e", org_name: "E2E Team", user_id: "user-e2e", device_token: TOKEN });
    }
    if (path === "/time") return reply.json(200, { t2: Date.now() + 0.25, t3: Date.now() + 0.5 });
    if (state.revoked || request.headers.authorization !== `Bearer ${TOKEN}`) return reply.json(401, {});
    if (path === "/invites/pending") {
      pendingBodies.push(json);
      return reply.json(200, { invites: [] });
    }
    if (path === "/team-config") return reply.json(200, teamConfig);
    if (path === "/terms/accept") {
      termsBodies.push(json);
      reply.response.writeHead(204);
      return reply.response.end();
    }
    if (path === "/presign") {
      const object = encodeURIComponent(`${json.session_id}/${json.file}`);
      return reply.json(200, { url: `http://127.0.0.1:${port}/store/${object}`, headers: { "Content-MD5": json.content_md5 } });
    }
    if (path === "/heartbeat") {
      reply.response.writeHead(204);
      return reply.response.end();
    }
    reply.json(404, {});
  });
  return {
    ...fake,
    objects,
    pendingBodies,
    termsBodies,
    teamConfig,
    token: TOKEN,
    set revoked(value) {
      state.revoked = value;
    },
  };
}
