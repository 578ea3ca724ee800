import { describe, expect, it } from "vitest";
import { appReturnPath, tombstonePlan } from "./connect-flow";

describe("integration callbacks", () => {
  it.each([
    ["/app/settings?tab=calendars", "/app/settings?tab=calendars"],
    ["/app", "/app"],
    ["/application", null],
    ["//evil.example/app", null],
    ["https://evil.example/app", null],
    ["javascript:alert(1)", null],
    [null, null],
  ])("follows return_to %s as %s", (value, path) => {
    expect(appReturnPath(value)).toBe(path);
  });

  it("tombstones the connection's events, then its calendars, with the id as a parameter", () => {
    const plan = tombstonePlan("g1'; DROP TABLE events; --", "2025-01-01T00:00:00.000Z");
    expect(plan.map((statement) => statement.params)).toEqual([
      ["2025-01-01T00:00:00.000Z", "2025-01-01T00:00:00.000Z", "g1'; DROP TABLE events; --"],
      ["2025-01-01T00:00:00.000Z", "2025-01-01T00:00:00.000Z", "g1'; DROP TABLE events; --"],
    ]);
    expect(plan[0]!.sql).toMatch(/^UPDATE events .* calendar_id IN \(SELECT id FROM calendars WHERE connection_id = \?\)$/);
    expect(plan[1]!.sql).toMatch(/^UPDATE calendars .* connection_id = \?$/);
  });
});

describe("ticket connections of the connection list", () => {
  it("keeps the GitHub and Linear ids in order and nothing else", async () => {
    const { ticketConnectionIds } = await import("./connections");
    expect(
      ticketConnectionIds({
        connections: [
          { connection_id: "g1", integration_id: "google-calendar" },
          { connection_id: "h2", integration_id: "github" },
          { connection_id: "l1", integration_id: "linear" },
          { connection_id: "h1", integration_id: "github" },
          { connection_id: 7, integration_id: "github" },
          { connection_id: "x", integration_id: "GitHub" },
          null,
        ],
      }),
    ).toEqual({ github: ["h2", "h1"], linear: ["l1"] });
    expect(ticketConnectionIds({ connections: "none" })).toEqual({ github: [], linear: [] });
  });
});
