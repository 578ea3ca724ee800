import { describe, expect, it, vi } from "vitest";
import { detectPublisher, detectSettings } from "./detect-settings";

describe("detectSettings", () => {
  it("reads the defaults, parses the id lists and keeps a usable threshold", () => {
    expect(detectSettings({})).toEqual({ respectDnd: false, ignored: [], included: [], thresholdSecs: 15 });
    expect(
      detectSettings({
        notification: {
          respect_dnd: true,
          ignored_platforms: '["us.zoom.xos", 3, "slack"]',
          included_platforms: "not json",
          mic_active_threshold: 30,
        },
      }),
    ).toEqual({ respectDnd: true, ignored: ["us.zoom.xos", "slack"], included: [], thresholdSecs: 30 });
    for (const threshold of [-1, 1.5, "20", Number.NaN])
      expect(detectSettings({ notification: { mic_active_threshold: threshold } }).thresholdSecs).toBe(15);
    expect(detectSettings({ notification: { mic_active_threshold: 0 } }).thresholdSecs).toBe(0);
  });
});

describe("detectPublisher", () => {
  it("sends every value at first and afterwards only what changed", async () => {
    const bridge = {
      setRespectDoNotDisturb: vi.fn(async () => null),
      setIgnoredBundleIds: vi.fn(async () => null),
      setIncludedBundleIds: vi.fn(async () => null),
      setMicActiveThreshold: vi.fn(async () => null),
    };
    const publish = detectPublisher(bridge);
    publish({ respectDnd: false, ignored: [], included: [], thresholdSecs: 15 });
    publish({ respectDnd: false, ignored: ["zoom"], included: [], thresholdSecs: 15 });
    await vi.waitFor(() => expect(bridge.setIgnoredBundleIds).toHaveBeenCalledTimes(2));
    expect(bridge.setIgnoredBundleIds.mock.calls).toEqual([[[]], [["zoom"]]]);
    expect(bridge.setRespectDoNotDisturb.mock.calls).toEqual([[false]]);
    expect(bridge.setIncludedBundleIds.mock.calls).toEqual([[[]]]);
    expect(bridge.setMicActiveThreshold.mock.calls).toEqual([[15]]);
  });
});
