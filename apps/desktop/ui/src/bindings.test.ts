// The wire shapes of the dictation shortcut, permission and overlay bindings. The type assertions
// hold at build time (the front end's build type-checks this file), so a change of shape in the
// generated file fails it; the requests are checked as the commands send them. tests/e2e sends and
// receives the same records through the real executable.
import { beforeEach, describe, expect, it, vi } from "vitest";

const sent = vi.hoisted(() => [] as { cmd: string; args: unknown }[]);
vi.mock("./bridge", () => ({
  invoke: (cmd: string, args: unknown) => {
    sent.push({ cmd, args });
    return Promise.resolve(null);
  },
  typedEvent: (name: string) => Object.assign(() => () => {}, { eventName: name }),
  Channel: class {},
}));

import {
  overlayCommands,
  permissionsCommands,
  shortcutCommands,
  shortcutEvents,
  type HotKey,
  type Modifier,
  type Options,
  type OverlayBound,
  type PermissionGuidance,
  type ShortcutEvent,
} from "./bindings";

// True only when A and B are the same type (optional members and readonly included).
type Same<A, B> = (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;
const same = <A, B>(holds: Same<A, B>) => holds;

same<Modifier, "command" | "rightcommand" | "option" | "shift" | "control" | "fn">(true);
same<ShortcutEvent, { type: "pressed" } | { type: "released" } | { type: "cancelled" } | { type: "discarded" }>(true);
same<PermissionGuidance, { assisted: boolean; paneTitle: string | null }>(true);
same<OverlayBound, { x: number; y: number; width: number; height: number }>(true);
same<HotKey, { key: number | null; modifiers: Modifier[] }>(true);
same<Options, { useDoubleTapOnly?: boolean; doubleTapLockEnabled?: boolean; minimumKeyTimeMs?: number }>(true);

describe("generated bindings", () => {
  beforeEach(() => {
    sent.length = 0;
  });

  it("send the commands' names and arguments as the back end reads them", async () => {
    const bound: OverlayBound = { x: 12.5, y: -4, width: 200, height: 40 };
    const hotKey: HotKey = { key: 49, modifiers: ["control", "shift"] };
    await overlayCommands.setFakeWindowBounds("toolbar", bound);
    await overlayCommands.removeFakeWindow("toolbar");
    await permissionsCommands.permissionGuidance("accessibility");
    await shortcutCommands.registerHotkey(hotKey, { minimumKeyTimeMs: 150 });
    await shortcutCommands.configure(null);
    await shortcutCommands.setActive(true);
    expect(sent).toEqual([
      { cmd: "plugin:overlay|set_fake_window_bounds", args: { name: "toolbar", bounds: { x: 12.5, y: -4, width: 200, height: 40 } } },
      { cmd: "plugin:overlay|remove_fake_window", args: { name: "toolbar" } },
      { cmd: "plugin:permissions|permission_guidance", args: { permission: "accessibility" } },
      { cmd: "plugin:shortcut|register_hotkey", args: { hotkey: { key: 49, modifiers: ["control", "shift"] }, options: { minimumKeyTimeMs: 150 } } },
      { cmd: "plugin:shortcut|configure", args: { shortcut: null } },
      { cmd: "plugin:shortcut|set_active", args: { active: true } },
    ]);
    expect(shortcutEvents.shortcutEvent.eventName).toBe("plugin:shortcut:shortcut-event");
  });
});
