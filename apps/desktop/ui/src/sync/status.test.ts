import { describe, expect, it } from "vitest";
import { passLine, readSyncStatus, STATUS_UNREADABLE, statusLines } from "./status";

// A replica loop's status as get_rezavoviv_status answers it.
const RUNNING = {
  rezavoviv_enabled: true,
  extension_loaded: true,
  configured: true,
  running: true,
  network_initialized: true,
  last_sync: null,
  last_sync_at_ms: 1_767_000_000_000,
  has_unsent_changes: false,
  last_error: null,
  last_error_kind: null,
  consecutive_failures: 0,
  activity_log: [],
  configuration_error: null,
  activity_paused: false,
  deferred_for_capture: false,
  recovery_pending: false,
  recovery_delayed: false,
  recovery_phase: null,
  recovery_error: null,
};

const when = (ms: number) => `@${ms}`;
const lines = (answer: unknown) => statusLines(readSyncStatus(answer), when);

describe("the sync status list", () => {
  it.each([
    {
      name: "running",
      answer: RUNNING,
      lines: [
        { term: "Sync", value: "running" },
        { term: "Last sync", value: "@1767000000000" },
        { term: "Changes not sent yet", value: "none" },
      ],
    },
    {
      // The back end has redacted the address's credentials; the failure shows until a pass succeeds.
      name: "failing",
      answer: { ...RUNNING, last_sync_at_ms: null, has_unsent_changes: true, last_error: "E2EE witness request failed: status 503 at http://[REDACTED]@relay/witness", last_error_kind: "transient", consecutive_failures: 3 },
      lines: [
        { term: "Sync", value: "running" },
        { term: "Last sync", value: "not yet" },
        { term: "Changes not sent yet", value: "some, sent with the next sync" },
        { term: "Last error", value: "The sync server could not answer (status 503) (failed 3 times in a row; Brevanto keeps trying)", tone: "error" },
      ],
    },
    {
      name: "an earlier failure since recovered",
      answer: { ...RUNNING, last_error: "status 503", consecutive_failures: 0 },
      lines: [{ term: "Sync" }, { term: "Last sync" }, { term: "Changes not sent yet" }],
    },
    {
      name: "recovery pending",
      answer: { ...RUNNING, recovery_pending: true, recovery_phase: "need_clean_receive" },
      lines: [{ term: "Sync" }, { term: "Last sync" }, { term: "Changes not sent yet" }, { term: "Recovery", value: "Sync is being restored after a reset: receiving everything again.", tone: "warning" }],
    },
    {
      name: "recovery delayed, with its error and a phase this version has no words for",
      answer: { ...RUNNING, recovery_pending: true, recovery_delayed: true, recovery_phase: "need_new_step", recovery_error: "barrier not confirmed" },
      lines: [
        { term: "Sync" },
        { term: "Last sync" },
        { term: "Changes not sent yet" },
        { term: "Recovery", value: "Sync is being restored after a reset: step need new step. This is taking longer than usual. Last problem: barrier not confirmed", tone: "error" },
      ],
    },
    {
      // A pass holds the loop, an activity runs: the unsent changes are not known; the recovery keys are left out.
      name: "paused for a recording",
      answer: { ...RUNNING, has_unsent_changes: null, activity_paused: true, deferred_for_capture: true, recovery_pending: undefined, recovery_phase: undefined },
      lines: [
        { term: "Sync", value: "paused while Brevanto records" },
        { term: "Last sync", value: "@1767000000000" },
      ],
    },
    {
      name: "suspended, with a failed set-up",
      answer: { ...RUNNING, configured: false, running: false, last_sync_at_ms: null, has_unsent_changes: null, configuration_error: "start: rezavoviv runtime is not configured" },
      lines: [
        { term: "Sync", value: "off" },
        { term: "Last sync", value: "not yet" },
        { term: "Set-up error", value: "rezavoviv runtime is not configured", tone: "error" },
      ],
    },
  ])("shows $name", ({ answer, lines: expected }) => {
    const got = lines(answer);
    expect(got).toHaveLength(expected.length);
    expected.forEach((line, index) => expect(got[index]).toMatchObject(line));
  });

  it("lists the passes newest first, dropping entries it cannot read, and refuses an answer that is no object", () => {
    const status = readSyncStatus({
      ...RUNNING,
      activity_log: [
        { timestamp_ms: 1, trigger: "background", status: "completed", sent_bytes: 1500, received_bytes: 0, error: null },
        { timestamp_ms: "later", trigger: "manual", status: "completed" },
        { timestamp_ms: 2, trigger: "manual", status: "failed", sent_bytes: 0, received_bytes: 0, error: "status 503" },
      ],
    });
    expect(status.passes.map((pass) => passLine(pass, when))).toEqual([
      "@2 · asked · failed · 0 bytes sent, 0 bytes received · status 503",
      "@1 · scheduled · done · 1.5 kB sent, 0 bytes received",
    ]);
    for (const answer of [null, "running", [RUNNING]]) expect(() => readSyncStatus(answer)).toThrow(STATUS_UNREADABLE);
  });
});
