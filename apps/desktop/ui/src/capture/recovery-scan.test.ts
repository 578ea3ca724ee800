import { describe, expect, it, vi } from "vitest";
import type { RecoveryAudioChunk } from "../bindings";
import { RECOVERY_SCAN_DAYS, RECOVERY_SCAN_LIMIT, RecoveryFindings, scanForRecovery, type RecoveryScanDeps } from "./recovery-scan";

const NOW = 1_800_000_000_000;
const chunk = (id: string): RecoveryAudioChunk => ({ id, path: `/v/${id}`, capture_started_at: 1, start_ms: 0, audio_start_ms: 0, end_ms: 60_000 });

/** A library of `count` sessions, newest first; `chunksOf` gives each one's listing (an Error: refused);
 * the sessions of `untranscribed` have a transcript without words. */
function library(count: number, chunksOf: (id: string) => RecoveryAudioChunk[] | Error, running: string | null = null, untranscribed: string[] = []) {
  const sessions = Array.from({ length: count }, (_, i) => ({ id: `s${i}`, title: `Session ${i}` }));
  const recentSessions = vi.fn(async (_since: number, limit: number) => sessions.slice(0, limit));
  const listChunks = vi.fn(async (id: string) => {
    const answer = chunksOf(id);
    if (answer instanceof Error) throw answer;
    return answer;
  });
  const deps: RecoveryScanDeps = { recentSessions, listChunks, transcribed: async (id) => !untranscribed.includes(id), runningSessionId: () => running, now: () => NOW };
  return { deps, recentSessions, listChunks };
}

describe("the start-up scan for recovery audio", () => {
  it("asks one bounded page of recent sessions, whatever the library's size", async () => {
    const { deps, recentSessions, listChunks } = library(10_000, (id) => (id === "s3" || id === "s7" ? [chunk("a.mp3"), chunk("b.mp3")] : []));
    expect(await scanForRecovery(deps)).toEqual([
      { sessionId: "s3", title: "Session 3", chunks: 2 },
      { sessionId: "s7", title: "Session 7", chunks: 2 },
    ]);
    expect(recentSessions).toHaveBeenCalledOnce();
    expect(recentSessions).toHaveBeenCalledWith(NOW - RECOVERY_SCAN_DAYS * 86_400_000, RECOVERY_SCAN_LIMIT);
    expect(listChunks).toHaveBeenCalledTimes(RECOVERY_SCAN_LIMIT);
  });

  it("leaves out a session whose transcript holds no word: its page offers Transcribe, not a recovery", async () => {
    const { deps } = library(3, () => [chunk("a.mp3")], null, ["s1"]);
    expect((await scanForRecovery(deps)).map((f) => f.sessionId)).toEqual(["s0", "s2"]);
  });

  it("leaves out the session a capture runs on without asking it", async () => {
    const { deps, listChunks } = library(3, () => [chunk("a.mp3")], "s1");
    expect((await scanForRecovery(deps)).map((f) => f.sessionId)).toEqual(["s0", "s2"]);
    expect(listChunks.mock.calls.map(([id]) => id)).not.toContain("s1");
  });

  it("leaves out a session whose recording started while its chunks were listed", async () => {
    let running: string | null = null;
    const { deps } = library(2, () => [chunk("a.mp3")]);
    deps.listChunks = async (id) => {
      if (id === "s0") running = "s0";
      return [chunk("a.mp3")];
    };
    deps.runningSessionId = () => running;
    expect((await scanForRecovery(deps)).map((f) => f.sessionId)).toEqual(["s1"]);
  });

  it("skips only the session whose listing fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { deps } = library(3, (id) => (id === "s1" ? new Error("Invalid session ID") : [chunk("a.mp3")]));
    expect((await scanForRecovery(deps)).map((f) => f.sessionId)).toEqual(["s0", "s2"]);
    expect(warn).toHaveBeenCalledOnce();
    warn.mockRestore();
  });

  it("scans once per window, after the recording is known, and a dismissal empties the notice", async () => {
    const { deps, recentSessions } = library(2, () => [chunk("a.mp3")]);
    const findings = new RecoveryFindings();
    const listener = vi.fn();
    findings.subscribe(listener);
    let known!: () => void;
    const ready = new Promise<void>((resolve) => (known = resolve));
    const first = findings.scanOnce(ready, deps);
    await findings.scanOnce(Promise.resolve(), deps);
    expect(recentSessions).not.toHaveBeenCalled();
    known();
    await first;
    expect(recentSessions).toHaveBeenCalledOnce();
    expect(findings.current.map((f) => f.sessionId)).toEqual(["s0", "s1"]);
    findings.dismiss();
    expect(findings.current).toEqual([]);
    expect(listener).toHaveBeenCalledTimes(2);
  });

  it("shows nothing when the sessions cannot be read", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { deps } = library(1, () => [chunk("a.mp3")]);
    deps.recentSessions = async () => Promise.reject(new Error("database is locked"));
    const findings = new RecoveryFindings();
    await findings.scanOnce(Promise.resolve(), deps);
    expect(findings.current).toEqual([]);
    warn.mockRestore();
  });
});
