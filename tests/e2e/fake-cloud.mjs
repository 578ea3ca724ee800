// The house cloud API on 127.0.0.1, for the suites that point the executable's settings.json `hosts`
// (`cloud_api_base`) at it: GET /nango/connections and the calendar and ticket listings, each answered
// with a small record of its reply's kind; every request is recorded (fake.requests). `replies`
// replaces the answer of a path: { "/nango/connections": { status: 401, body: {} } }.
//
//   const cloud = await startFakeCloud();
//   cloud.baseUrl   // "http://127.0.0.1:<port>"
//   await cloud.stop();

import { startRecordingServer } from "./fake-rest.mjs";

const DEFAULT_REPLIES = {
  "/nango/connections": { connections: [{ connection_id: "g1", integration_id: "google-calendar" }] },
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

export async function startFakeCloud(replies = {}) {
  return startRecordingServer((request, record, body, reply) => {
    const path = request.url;
    const own = replies[path];
    if (own) return reply.json(own.status ?? 200, own.body ?? {});
    if (!(path in DEFAULT_REPLIES)) return reply.json(404, {});
    reply.json(200, DEFAULT_REPLIES[path]);
  });
}
