import { describe, expect, it } from "vitest";
import { formatDuration, formatSize, moveRecording } from "./recording";

describe("moving a recording", () => {
  function deps(copy: () => Promise<boolean>, remove: () => Promise<boolean> = async () => true) {
    const calls: string[] = [];
    return {
      calls,
      deps: {
        copy: (from: string, to: string) => (calls.push(`copy ${from} ${to}`), copy()),
        remove: (id: string) => (calls.push(`delete ${id}`), remove()),
      },
    };
  }

  it("copies to the target, then deletes the source's audio", async () => {
    const { calls, deps: d } = deps(async () => true);
    await moveRecording("a", "b", d);
    expect(calls).toEqual(["copy a b", "delete a"]);
  });

  it.each([
    [() => Promise.reject("audio_target_exists"), "That session already has a recording. Choose one without a recording."],
    [() => Promise.resolve(false), "This session has no recording to move."],
    [() => Promise.reject("Permission denied"), "The recording was not moved: Permission denied"],
  ])("keeps the source when the copy does not happen (%#)", async (copy, text) => {
    const { calls, deps: d } = deps(copy);
    await expect(moveRecording("a", "b", d)).rejects.toThrow(text);
    expect(calls).toEqual(["copy a b"]);
  });

  it("says so when the copy is made but the source cannot be deleted", async () => {
    const { deps: d } = deps(async () => true, () => Promise.reject("Device busy"));
    await expect(moveRecording("a", "b", d)).rejects.toThrow("copied to the other session, but could not be removed from this one: Device busy");
  });
});

it("writes sizes and lengths as people read them", () => {
  expect([0, 999, 1023, 1024, 15_360, 5 * 1024 * 1024].map(formatSize)).toEqual(["0 B", "999 B", "1023 B", "1.0 KB", "15 KB", "5.0 MB"]);
  expect([0, 5_900, 65_000, 3_725_000].map(formatDuration)).toEqual(["0:00", "0:05", "1:05", "1:02:05"]);
});
