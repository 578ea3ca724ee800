import { afterEach, describe, expect, it, vi } from "vitest";
import { beginSyncActivity, withSyncActivity } from "./activity";
import { recordingActivities } from "./test-activities";

afterEach(() => vi.restoreAllMocks());

describe("the user's work announced to sync", () => {
  it("begins before the work, ends after it, once, whether the work succeeds or fails", async () => {
    const fake = recordingActivities();
    const order: string[] = fake.calls;
    expect(await withSyncActivity("enhance", "s1:r1", async () => (order.push("work"), 42), fake.commands)).toBe(42);
    await expect(withSyncActivity("transcription", "s1:r2", async () => Promise.reject(new Error("provider down")), fake.commands)).rejects.toThrow(
      "provider down",
    );
    expect(order).toEqual(["begin enhance s1:r1", "work", "end enhance s1:r1", "begin transcription s1:r2", "end transcription s1:r2"]);

    const announced = await beginSyncActivity("capture", "s1:t1", fake.commands);
    await Promise.all([announced.end(), announced.end()]);
    expect(order.filter((call) => call === "end capture s1:t1")).toHaveLength(1);
  });

  it.each([
    ["the drain's time limit", "rezavoviv_activity_drain_timeout"],
    ["a sync being configured", "rezavoviv_activity_deferred"],
    ["a back end without the command", "command plugin:db|begin_rezavoviv_activity not found"],
    ["a lost connection", new Error("Connection to the back end was lost before plugin:db|begin_rezavoviv_activity answered")],
  ])("lets the work go on after %s, with a warning in the console, and still ends it", async (_name, reason) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const fake = recordingActivities();
    fake.failBeginWith(reason);
    expect(await withSyncActivity("capture", "s1:t1", async () => "recorded", fake.commands)).toBe("recorded");
    expect(fake.calls).toEqual(["begin capture s1:t1", "end capture s1:t1"]);
    expect(warn).toHaveBeenCalledTimes(1);
    const [line, detail] = warn.mock.calls[0]!;
    expect(line).toMatch(/^\[rezavoviv\] the capture goes on without pausing sync \(s1:t1\): /);
    expect(line).toContain(reason instanceof Error ? reason.message : reason);
    expect(detail).toBe(reason);
  });

  it("only warns when the end is refused", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const fake = recordingActivities();
    fake.failEndWith("RezavOviv activity key is invalid");
    expect(await withSyncActivity("enhance", "s1:r1", async () => "notes", fake.commands)).toBe("notes");
    expect(warn.mock.calls[0]![0]).toBe("[rezavoviv] sync was not told that the enhance ended (s1:r1): RezavOviv activity key is invalid");
  });
});
