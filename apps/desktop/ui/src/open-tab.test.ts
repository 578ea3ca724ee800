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
    [{ tab: { type: "calendar" } }, "/app/calendar"],
    [{ tab: { type: "templates", state: { showHomepage: true, isWebMode: null, selectedMineId: null, selectedWebIndex: null } } }, "/app/templates"],
    [{ tab: { type: "folders", id: "Work/Q1 plans" } }, "/app/folder?path=Work%2FQ1%20plans"],
    [{ tab: { type: "folders", id: null } }, "/app"],
    [{ tab: { type: "humans", id: "p 1" } }, "/app/person/p%201"],
    [{ tab: { type: "organizations", id: "o1" } }, "/app/organization/o1"],
    [{ tab: { type: "humans", id: "" } }, "/app/search?q=&types=human%2Corganization"],
    [{ tab: { type: "organizations" } }, "/app/search?q=&types=human%2Corganization"],
    [{ tab: { type: "contacts" } }, "/app/search?q=&types=human%2Corganization"],
    [{ tab: { type: "contacts", state: { selected: null } } }, "/app/search?q=&types=human%2Corganization"],
    [{ tab: { type: "contacts", state: { selected: { type: "organization", id: "o2" } } } }, "/app/organization/o2"],
    [{ tab: { type: "contacts", state: { selected: { type: "person", id: "p2" } } } }, "/app/person/p2"],
    [{ tab: { type: "extensions", state: { selectedExtension: "x" } } }, "/app"],
    [{ tab: { type: "extension", extensionId: "x", state: {} } }, "/app"],
    [{ tab: { type: "edit", requestId: "r1" } }, "/app"],
    [{ tab: { type: "empty" } }, null],
    [{ tab: { type: "sessions", id: "" } }, null],
    [{ tab: null }, null],
    [null, null],
  ])("%j", (payload, path) => {
    expect(openTabPath(payload)).toBe(path);
  });
});
