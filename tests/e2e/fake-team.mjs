// The team backend and its object store on 127.0.0.1, for the suites that point settings.json's
// `hosts` (`team_api_base`) at it. Two invite codes enrol two users of one team: "E2E-INVITE" (user
// "user-e2e", device token "e2e-device-token") and "E2E-GUEST" (user "user-guest"). It answers "/time",
// keeps every "/invites/pending" body (fake.pendingBodies) and takes from it whether the device records
// (its `recording_session`), presigns a PUT to its own "/store/<session>/<file>" with the file's
// Content-MD5, and takes the PUT only when the body's MD5 matches it (fake.objects: path → bytes).
// It answers "/team-config" with fake.teamConfig (a speech-to-text and a language model setup, keys
// "team-stt-key-e2e" and "team-llm-key-e2e") and keeps the "/terms/accept" bodies (fake.termsBodies).
// Meetings: "/members" lists the other enrolled users (recording or not), "/invites/create" invites
// them (409 "busy" for one who records, "already_invited" for a pending invite), the invitee's
// "/invites/pending" lists its pending invites, "/invites/respond" answers one (accepted, declined, or
// busy for a decline with reason "busy"), "/invites/status" and "/invites/cancel" (pending ones become
// cancelled) serve the host; "/recordings/finish" keeps each finished recording and answers the other
// users' overlapping ones, longest overlap first; "/recordings/link" keeps its body (fake.links) and
// puts both recordings in one meeting. Bodies of every path are in fake.bodies(path).
// With fake.revoked set it answers every authenticated request 401, as a team that removed the device.
// `teammates` adds that many members who are enrolled elsewhere ("user-m001", "Member 001", ...), for
// the benchmark of a large team's invite panel.
//
//   const team = await startFakeTeam();
//   team.baseUrl   // "http://127.0.0.1:<port>"

import { createHash, randomUUID } from "node:crypto";
import { startRecordingServer } from "./fake-rest.mjs";

const TOKEN = "e2e-device-token";
const CODES = {
  "E2E-INVITE": { user_id: "user-e2e", token: TOKEN },
  "E2E-GUEST": { user_id: "user-guest", token: "e2e-guest-device-token" },
};
const INVITE_SECONDS = 600;

export async function startFakeTeam({ teammates = 0 } = {}) {
  const objects = new Map();
  const pendingBodies = [];
  const termsBodies = [];
  const links = [];
  const state = { revoked: false };
  /** user id → { user_id, user_name, device_name, token, recording: recording_session | null } */
  const users = new Map();
  /** meeting id → { meeting_id, host_user_id, invites: [{ invite_id, invitee_user_id, status, expires_at_s }] } */
  const meetings = new Map();
  /** the finished recordings: { user_id, session_id, started_at_s, ended_at_s } */
  const finished = [];
  const teamConfig = {
    stt: { provider: "deepgram", model: "nova-3", api_key: "team-stt-key-e2e", base_url: "https://stt.team.example", version: "1" },
    llm: { provider: "openai", model: "gpt-4o-mini", api_key: "team-llm-key-e2e", base_url: null, version: "1" },
  };
  for (let i = 1; i <= teammates; i++) {
    const n = String(i).padStart(3, "0");
    users.set(`user-m${n}`, { user_id: `user-m${n}`, user_name: `Member ${n}`, device_name: `device-${n}`, token: `member-token-${n}`, recording: null });
  }
  const nowS = () => Math.floor(Date.now() / 1000);
  const invites = () => [...meetings.values()].flatMap((meeting) => meeting.invites.map((invite) => ({ meeting, invite })));
  const overlap = (a, b) => Math.max(0, Math.min(a.ended_at_s ?? nowS(), b.ended_at_s ?? nowS()) - Math.max(a.started_at_s, b.started_at_s));

  const fake = await startRecordingServer((request, record, body, reply, port) => {
    const path = request.url;
    const empty = () => {
      reply.response.writeHead(204);
      reply.response.end();
    };
    if (request.method === "PUT" && path.startsWith("/store/")) {
      const md5 = createHash("md5").update(body).digest("base64");
      if (request.headers["content-md5"] !== md5 || request.headers.authorization) return reply.json(400, { error: "md5" });
      objects.set(decodeURIComponent(path.slice("/store/".length)), body);
      return reply.json(200, {});
    }
    const json = body.length ? JSON.parse(body.toString("utf8")) : null;
    record.json = json;
    if (path === "/enroll") {
      const code = CODES[json?.invite_code];
      if (!code) return reply.json(404, {});
      users.set(code.user_id, { ...code, user_name: json.user_name, device_name: json.device_name, recording: null });
      return reply.json(200, { org_id: "org-e2e", org_name: "E2E Team", user_id: code.user_id, device_token: code.token });
    }
    if (path === "/time") return reply.json(200, { t2: Date.now() + 0.25, t3: Date.now() + 0.5 });
    const user = [...users.values()].find((candidate) => request.headers.authorization === `Bearer ${candidate.token}`);
    if (state.revoked || !user) return reply.json(401, {});
    if (path === "/invites/pending") {
      pendingBodies.push(json);
      user.recording = json?.recording ? json.recording_session : null;
      const mine = invites()
        .filter(({ invite }) => invite.invitee_user_id === user.user_id && invite.status === "pending")
        .map(({ meeting, invite }) => ({
          invite_id: invite.invite_id,
          meeting_id: meeting.meeting_id,
          host_user_id: meeting.host_user_id,
          host_name: users.get(meeting.host_user_id).user_name,
          expires_at_s: invite.expires_at_s,
        }));
      return reply.json(200, { invites: mine });
    }
    if (path === "/members") {
      const others = [...users.values()].filter((other) => other.user_id !== user.user_id);
      return reply.json(200, {
        members: others.map((other) => ({ user_id: other.user_id, user_name: other.user_name, device_name: other.device_name, recording: other.recording !== null, online: true })),
      });
    }
    if (path === "/invites/create") {
      const meeting = meetings.get(json.meeting_id) ?? { meeting_id: randomUUID(), host_user_id: user.user_id, invites: [] };
      for (const invitee of json.invitee_user_ids) {
        if (users.get(invitee)?.recording) return reply.json(409, { error: "busy" });
        if (meeting.invites.some((invite) => invite.invitee_user_id === invitee && invite.status === "pending")) return reply.json(409, { error: "already_invited" });
      }
      for (const invitee of json.invitee_user_ids)
        meeting.invites.push({ invite_id: randomUUID(), invitee_user_id: invitee, status: "pending", expires_at_s: nowS() + INVITE_SECONDS });
      meetings.set(meeting.meeting_id, meeting);
      return reply.json(200, { meeting_id: meeting.meeting_id });
    }
    if (path === "/invites/status") {
      const meeting = meetings.get(json.meeting_id);
      if (!meeting) return reply.json(404, {});
      return reply.json(200, {
        invites: meeting.invites.map((invite) => ({ invitee_user_id: invite.invitee_user_id, invitee_name: users.get(invite.invitee_user_id)?.user_name ?? "", status: invite.status })),
      });
    }
    if (path === "/invites/respond") {
      const found = invites().find(({ invite }) => invite.invite_id === json.invite_id && invite.invitee_user_id === user.user_id);
      if (!found || found.invite.status !== "pending") return reply.json(409, {});
      found.invite.status = json.accept ? "accepted" : json.reason === "busy" ? "busy" : "declined";
      return reply.json(200, { meeting_id: found.meeting.meeting_id });
    }
    if (path === "/invites/cancel") {
      for (const invite of meetings.get(json.meeting_id)?.invites ?? []) if (invite.status === "pending") invite.status = "cancelled";
      return empty();
    }
    if (path === "/recordings/finish") {
      const mine = { user_id: user.user_id, session_id: json.session_id, started_at_s: json.started_at_s, ended_at_s: json.ended_at_s };
      finished.push(mine);
      const others = [
        ...finished.filter((other) => other.user_id !== user.user_id),
        ...[...users.values()].filter((other) => other.user_id !== user.user_id && other.recording).map((other) => ({ user_id: other.user_id, ...other.recording, ended_at_s: null })),
      ];
      const overlaps = others
        .map((other) => ({ other, overlap_s: overlap(mine, other) }))
        .filter(({ overlap_s }) => overlap_s > 0)
        .sort((a, b) => b.overlap_s - a.overlap_s)
        .map(({ other, overlap_s }) => ({
          user_id: other.user_id,
          user_name: users.get(other.user_id).user_name,
          device_name: users.get(other.user_id).device_name,
          session_id: other.session_id,
          started_at_s: other.started_at_s,
          ended_at_s: other.ended_at_s,
          overlap_s,
        }));
      return reply.json(200, { overlaps });
    }
    if (path === "/recordings/link") {
      links.push({ by: user.user_id, ...json });
      return reply.json(200, { meeting_id: randomUUID(), host_user_id: user.user_id });
    }
    if (path === "/team-config") return reply.json(200, teamConfig);
    if (path === "/terms/accept") {
      termsBodies.push(json);
      return empty();
    }
    if (path === "/presign") {
      const object = encodeURIComponent(`${json.session_id}/${json.file}`);
      return reply.json(200, { url: `http://127.0.0.1:${port}/store/${object}`, headers: { "Content-MD5": json.content_md5 } });
    }
    if (path === "/heartbeat") return empty();
    reply.json(404, {});
  });
  return {
    ...fake,
    objects,
    pendingBodies,
    termsBodies,
    links,
    meetings,
    teamConfig,
    token: TOKEN,
    bodies: (path) => fake.requests.filter((request) => request.url === path).map((request) => request.json),
    set revoked(value) {
      state.revoked = value;
    },
  };
}
