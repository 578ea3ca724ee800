import { describe, expect, it } from "vitest";
import { FirstSyncWatch } from "./first-sync";
import { readSyncStatus, STATUS_POLL_MS } from "./status";

/** A watch over scripted status reads (each a last-sync time, or a failure), with its timers at hand. */
function watch(reads: (number | null | Error)[]) {
  const timers: { run: () => void; ms: number; cancelled: boolean }[] = [];
  const announced: number[] = [];
  const w = new FirstSyncWatch({
    readStatus: async () => {
      const next = reads.length > 1 ? reads.shift()! : reads[0]!;
      if (next instanceof Error) throw next;
      return readSyncStatus({ configured: true, running: true, last_sync_at_ms: next });
    },
    schedule: (run, ms) => {
      const timer = { run, ms, cancelled: false };
      timers.push(timer);
      return () => void (timer.cancelled = true);
    },
    announce: async (since) => void announced.push(since),
  });
  const tick = async () => {
    timers.at(-1)!.run();
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { w, timers, announced, tick };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the first sync's announcement", () => {
  it("waits for a pass completed since the set-up began, through failed reads, then announces it once", async () => {
    // A pass of before the set-up, none yet, a read that failed, then the first pass.
    const { w, timers, announced, tick } = watch([500, null, new Error("busy"), 1200]);
    w.arm(1000);
    await settle();
    expect(timers.map((timer) => timer.ms)).toEqual([STATUS_POLL_MS]);
    await tick();
    await tick();
    expect(announced).toEqual([]);
    await tick();
    expect(announced).toEqual([1000]);
    // No further reads once announced.
    expect(timers).toHaveLength(3);
  });

  it("announces nothing once stopped, and a new set-up replaces the one watched", async () => {
    const { w, timers, announced, tick } = watch([null, 2000]);
    w.arm(1000);
    await settle();
    w.stop();
    expect(timers[0]!.cancelled).toBe(true);
    await tick();
    expect(announced).toEqual([]);

    // Set up again while the first read is under way: its answer is for the set-up replaced.
    w.arm(1500);
    w.arm(1800);
    await settle();
    expect(announced).toEqual([1800]);
  });
});
