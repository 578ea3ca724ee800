import { describe, expect, it } from "vitest";
import { openTabPath } from "./open-tab";

describe("openTabPath", () => {
  it.each([
    [{ tab: { type: "sessions", id: "new", state: { view: null, autoStart: true } } }, "/app/new?record=true"],
    [{ tab: { type: "sessions", id: "new", state: { view: null, autoStart: null } } }, "/app/new"],
    [{ tab: { type: "sessions", id: "new" } }, "/app/new"],
    [{ tab: { type: "sessions", id: "s 1" } }, "/app/session/s%201"],
    [{ tab: { type: "settings" } }, "/app/settings"],
    [{ tab: { type: "onboarding" } }, "/app/onboarding"],
    [{ tab: { type: "settings", state: { tab: "ai" } } }, "/app/settings?tab=ai"],
    [{ tab: { type: "changelog", state: { previous: "1.2.0", current: "1.3.0+b" } } }, "/app/changelog?previous=1.2.0&current=1.3.0%2Bb"],
    [{ tab: { type: "changelog", state: { previous: "1.2.0" } } }, null],
    [{ tab: { type: "calendar" } }, null],
    [{ tab: { type: "sessions", id: "" } }, null],
    [{ tab: null }, null],
    [null, null],
  ])("%j", (payload, path) => {
    expect(openTabPath(payload)).toBe(path);
  });
});
