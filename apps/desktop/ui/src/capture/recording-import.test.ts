import { describe, expect, it } from "vitest";
import type { AudioImportEvent, AudioSourceMetadata } from "../bindings";
import type { DbBridge } from "../data/db";
import { BOUND_WORKSPACE, bindingRows } from "../data/test-binding";
import { browserRecording, dialogRecording, importDating, importErrorText, importRecording, titleFromPath, type ImportDeps } from "./recording-import";

const NOW = Date.parse("2026-12-29T10:00:00Z");

describe("an imported recording's dates", () => {
  const cases: { name: string; metadata: AudioSourceMetadata; startedAt: string; endedAt: string }[] = [
    {
      name: "starts when the file was created",
      metadata: { createdAt: "2024-03-05T14:07:09.123456700+00:00", modifiedAt: "2024-03-05T15:00:00+00:00", durationMs: 90_000 },
      startedAt: "2024-03-05T14:07:09.123Z",
      endedAt: "2024-03-05T14:08:39.123Z",
    },
    {
      name: "without a creation time, its duration before the last write",
      metadata: { createdAt: null, modifiedAt: "2024-03-05T15:00:00+00:00", durationMs: 90_000 },
      startedAt: "2024-03-05T14:58:30.000Z",
      endedAt: "2024-03-05T15:00:00.000Z",
    },
    {
      name: "a copy made after the last write: its duration before the last write, not when it was copied",
      metadata: { createdAt: "2026-12-29T09:15:00+00:00", modifiedAt: "2025-11-03T09:30:00+00:00", durationMs: 60_000 },
      startedAt: "2025-11-03T09:29:00.000Z",
      endedAt: "2025-11-03T09:30:00.000Z",
    },
    {
      name: "without a duration it ends where it starts",
      metadata: { createdAt: null, modifiedAt: "2024-03-05T15:00:00+00:00", durationMs: null },
      startedAt: "2024-03-05T15:00:00.000Z",
      endedAt: "2024-03-05T15:00:00.000Z",
    },
    {
      name: "without any time, at the import",
      metadata: { createdAt: null, modifiedAt: null, durationMs: 1_000 },
      startedAt: "2026-12-29T10:00:00.000Z",
      endedAt: "2026-12-29T10:00:01.000Z",
    },
  ];
  it.each(cases)("$name", ({ metadata, startedAt, endedAt }) => {
    expect(importDating(metadata, NOW)).toEqual({ startedAt, endedAt });
  });

  it("titles a new session after the file", () => {
    expect([titleFromPath("/home/u/Weekly sync.m4a"), titleFromPath("C:\\rec\\call.2024.wav"), titleFromPath("/x/.hidden")]).toEqual(["Weekly sync", "call.2024", ".hidden"]);
  });
});

describe("importErrorText", () => {
  it.each([
    ["audio_source_not_allowed", "The file is not there any more, or Brevanto may not read it where it is"],
    ["Invalid data found when processing input", "The file holds no audio Brevanto can read: it may not be a recording, or it is damaged"],
    ["audio_import_empty_input", "The file holds no audio"],
    ["audio_import_mp3_encode: lame refused the rate", "The audio could not be converted to MP3 (lame refused the rate)"],
    ["No such file or directory.", "No such file or directory"],
    ["No space left on device (os error 28)", "The disk is full. Free some space and try again"],
  ])("%s", (code, text) => expect(importErrorText(code)).toBe(text));
});

describe("importRecording", () => {
  function setUp(outcome: "ok" | "fail", chosen: string | null = "/tmp/Standup.wav") {
    const sql: { sql: string; params: unknown[] }[] = [];
    const progress: number[] = [];
    let handler: (event: AudioImportEvent) => void = () => {};
    let listening = 0;
    const removed: string[] = [];
    const deps: ImportDeps = {
      db: { execute: async (s: string, params: unknown[]) => bindingRows(params) ?? (sql.push({ sql: s, params }), []) } as unknown as DbBridge,
      chooseFile: async () =>
        chosen === null ? null : dialogRecording(chosen, async () => ({ createdAt: null, modifiedAt: "2024-03-05T15:00:00+00:00", durationMs: 60_000 })),
      importAudio: async (sessionId) => {
        handler({ type: "audioImportStarted", session_id: sessionId });
        handler({ type: "audioImportProgress", session_id: "another", percentage: 0.9 });
        handler({ type: "audioImportProgress", session_id: sessionId, percentage: 0.25 });
        if (outcome === "fail") {
          handler({ type: "audioImportFailed", session_id: sessionId, error: "audio_import_empty_input" });
          throw "audio_import_empty_input";
        }
        handler({ type: "audioImportCompleted", session_id: sessionId });
        return `/v/sessions/${sessionId}/audio.mp3`;
      },
      removeSessionFolder: async (sessionId) => removed.push(sessionId),
      listen: (h) => ((handler = h), listening++, () => listening--),
      newId: () => "new-1",
      now: () => NOW,
    };
    return { deps, sql, progress, removed, listening: () => listening };
  }

  it("makes a new session in the bound workspace, dated from the file, and follows only its own progress", async () => {
    const { deps, sql, progress, listening } = setUp("ok");
    expect(await importRecording(null, deps, (p) => progress.push(p))).toBe("new-1");
    expect(sql).toEqual([
      { sql: expect.stringMatching(/^INSERT INTO sessions/), params: ["new-1", BOUND_WORKSPACE, "Standup", "2024-03-05T14:59:00.000Z", "2024-03-05T15:00:00.000Z"] },
    ]);
    expect(progress).toEqual([0.25, 1]);
    expect(listening()).toBe(0);
  });

  it("imports into a session as it is", async () => {
    const { deps, sql } = setUp("ok");
    expect(await importRecording("s1", deps)).toBe("s1");
    expect(sql).toEqual([]);
  });

  it("leaves no session and no folder when a new session's import fails, with the import's text", async () => {
    const { deps, sql, removed, listening } = setUp("fail");
    await expect(importRecording(null, deps)).rejects.toThrow("audio_import_empty_input");
    expect(sql).toEqual([]);
    expect(removed).toEqual(["new-1"]);
    expect(listening()).toBe(0);
  });

  it("keeps a session that was there when the import into it fails", async () => {
    const { deps, sql, removed } = setUp("fail");
    await expect(importRecording("s1", deps)).rejects.toThrow("audio_import_empty_input");
    expect(sql).toEqual([]);
    expect(removed).toEqual([]);
  });

  it("sends a browser's file into the new session first, dated from the browser's time with the copy's duration", async () => {
    const { deps, sql } = setUp("ok");
    const steps: string[] = [];
    const file = { name: "Retro.webm", lastModified: Date.parse("2024-06-01T09:30:00Z") };
    deps.chooseFile = async () =>
      browserRecording(
        file,
        async (sessionId) => (steps.push(`upload ${sessionId}`), `/v/sessions/${sessionId}/imports/Retro.webm`),
        async (path) => (steps.push(`metadata ${path}`), { createdAt: "2026-12-29T09:59:59Z", modifiedAt: "2026-12-29T09:59:59Z", durationMs: 30_000 }),
      );
    const imported = deps.importAudio;
    deps.importAudio = (sessionId, path) => (steps.push(`import ${path}`), imported(sessionId, path));
    expect(await importRecording(null, deps)).toBe("new-1");
    expect(steps).toEqual(["upload new-1", "metadata /v/sessions/new-1/imports/Retro.webm", "import /v/sessions/new-1/imports/Retro.webm"]);
    expect(sql[0]!.params).toEqual(["new-1", BOUND_WORKSPACE, "Retro", "2024-06-01T09:29:30.000Z", "2024-06-01T09:30:00.000Z"]);
  });

  it("does nothing when the dialog is cancelled", async () => {
    const { deps, sql } = setUp("ok", null);
    expect(await importRecording(null, deps)).toBeNull();
    expect(sql).toEqual([]);
  });
});
