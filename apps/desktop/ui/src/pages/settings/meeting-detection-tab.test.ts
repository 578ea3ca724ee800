import { describe, expect, it } from "vitest";
import { pickableApps } from "./MeetingDetectionTab";

describe("the applications to pick from", () => {
  it("lists installed and microphone-using ones once each by id, sorted by name", () => {
    const installed = [{ id: "slack", name: "Slack" }, { id: "zoom", name: "Zoom (installed)" }, { id: "b", name: "Audacity" }];
    const micUsers = [{ id: "zoom", name: "Zoom" }, { id: "pid:7", name: "arecord" }];
    expect(pickableApps(installed, micUsers)).toEqual([
      { id: "pid:7", name: "arecord" },
      { id: "b", name: "Audacity" },
      { id: "slack", name: "Slack" },
      { id: "zoom", name: "Zoom" },
    ]);
  });
});
