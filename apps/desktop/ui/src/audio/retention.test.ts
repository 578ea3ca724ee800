import { afterEach, describe, expect, it, vi } from "vitest";
import { RETENTION_INTERVAL_MS, retentionMs, runRetentionPass, startRetentionCadence, type RetentionServices } from "./retention";

const DAY = 86_400_000;
const NOW = 1_767_225_600_000;

describe("the retention setting", () => {
  it.each([
    ["none", 0],
    ["oneDay", DAY],
    ["threeDays", 3 * DAY],
    ["oneWeek", 7 * DAY],
    ["oneMonth", 30 * DAY],
    ["forever", null],
    // anything but a known choice keeps the recordings, as the absent member does
    [undefined, null],
    ["OneMonth", null],
    ["30", null],
    [30, null],
  ])("%s keeps recordings for %s ms", (value, ms) => {
    expect(retentionMs(value)).toBe(ms);
  });
});

function services(settings: unknown, ids: unknown[] | Error, deleted: string[] | Error = []): RetentionServices & { calls: unknown[][]; cleanups: number } {
  const fake = {
    calls: [] as unknown[][],
    cleanups: 0,
    loadSettings: () => (settings instanceof Error ? Promise.reject(settings.message) : Promise.resolve(settings)),
    liveSessionIds: () => (ids instanceof Error ? Promise.reject(ids.message) : Promise.resolve(ids)),
    deleteOrphanedExpired: (known: string[], retention: number, now: number) => {
      fake.calls.push([known, retention, now]);
      return deleted instanceof Error ? Promise.reject(deleted.message) : Promise.resolve(deleted);
    },
    cleanupVoiceprints: () => {
      fake.cleanups += 1;
      return Promise.resolve(0);
    },
    now: () => NOW,
  };
  return fake;
}

const general = (audio_retention: unknown) => ({ general: { audio_retention } });

describe("one retention pass", () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each([
    ["a month", general("oneMonth"), ["a", "b"], [[["a", "b"], 30 * DAY, NOW]]],
    ["none", general("none"), ["a"], [[["a"], 0, NOW]]],
    ["forever", general("forever"), ["a"], []],
    ["no setting", {}, ["a"], []],
    ["settings that cannot be read", new Error("settings.json is not JSON"), ["a"], []],
    // the sweep deletes the audio of every folder it is not told of: no list, no sweep
    ["an empty read", general("oneDay"), [], []],
    ["a failed read", general("oneDay"), new Error("database is not ready yet"), []],
    ["a row without its id", general("oneDay"), ["a", null], []],
    ["a row with an empty id", general("oneDay"), ["a", ""], []],
  ])("with %s: sweeps as told, and cleans up the voiceprint candidates", async (_, settings, ids, sweeps) => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    const fake = services(settings, ids);
    await runRetentionPass(fake);
    expect(fake.calls).toEqual(sweeps);
    expect(fake.cleanups).toBe(1);
  });

  it("logs a refused sweep and still cleans up the voiceprint candidates", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const fake = services(general("oneWeek"), ["a"], new Error("Permission denied"));
    await runRetentionPass(fake);
    expect(fake.calls).toHaveLength(1);
    expect(fake.cleanups).toBe(1);
    expect(warn).toHaveBeenCalledWith("the audio retention pass failed", "Permission denied");
  });
});

describe("the retention cadence", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("runs at once, then once per six hours; a failure is logged and the next one runs", async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let calls = 0;
    const pass = vi.fn(() => (++calls === 2 ? Promise.reject("database is not ready yet") : Promise.resolve()));
    const stop = startRetentionCadence(pass);
    expect(pass).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(RETENTION_INTERVAL_MS - 1);
    expect(pass).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(pass).toHaveBeenCalledTimes(2);
    expect(warn).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(RETENTION_INTERVAL_MS);
    expect(pass).toHaveBeenCalledTimes(3);
    stop();
    await vi.advanceTimersByTimeAsync(3 * RETENTION_INTERVAL_MS);
    expect(pass).toHaveBeenCalledTimes(3);
  });

  it("skips a turn while the last pass is still going", async () => {
    vi.useFakeTimers();
    let finish: () => void = () => {};
    const pass = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    const stop = startRetentionCadence(pass);
    await vi.advanceTimersByTimeAsync(RETENTION_INTERVAL_MS);
    expect(pass).toHaveBeenCalledTimes(1);
    finish();
    await vi.advanceTimersByTimeAsync(RETENTION_INTERVAL_MS);
    expect(pass).toHaveBeenCalledTimes(2);
    stop();
  });
});
