import { describe, expect, it } from "vitest";
import type { HookEvent } from "../bindings";
import { APP_IDENTIFIER, listeningHooks, type HookBridge } from "./hooks";

function fakeBridge(options: { appStore?: boolean | Error; runFails?: boolean; meeting?: string | Error | null } = {}) {
  const events: HookEvent[] = [];
  let asked = 0;
  const bridge: HookBridge = {
    isAppStoreBuild: async () => {
      asked++;
      if (options.appStore instanceof Error) throw options.appStore;
      return options.appStore ?? false;
    },
    vaultBase: async () => "/home/u/.local/share/brevanto/",
    runEventHooks: async (event) => {
      events.push(event);
      if (options.runFails) throw "failed to parse config: invalid type: null";
      return [];
    },
    appMeeting: async () => {
      if (options.meeting instanceof Error) throw options.meeting;
      return options.meeting ?? null;
    },
  };
  return { bridge, events, asked: () => asked };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("listening hooks", () => {
  it("sends both events with the session's folder, the app's identifier and the meeting app before listening only", async () => {
    const { bridge, events, asked } = fakeBridge({ meeting: "zoom.us" });
    const hooks = listeningHooks(bridge);
    await hooks.beforeListeningStarted("s 1");
    hooks.afterListeningStopped("s 1");
    await settle();
    const args = { resource_dir: "/home/u/.local/share/brevanto/sessions/s 1", app_dalmeric: APP_IDENTIFIER };
    expect(events).toEqual([
      { beforeListeningStarted: { args: { ...args, app_meeting: "zoom.us" } } },
      { afterListeningStopped: { args: { ...args, app_meeting: null } } },
    ]);
    expect(asked()).toBe(1);
  });

  it.each([
    ["an app-store build", { appStore: true }],
    ["a build that cannot say", { appStore: new Error("Command is_app_store_build not allowed by ACL") }],
  ])("runs none in %s", async (_name, options) => {
    const { bridge, events } = fakeBridge(options);
    const hooks = listeningHooks(bridge);
    await hooks.beforeListeningStarted("s1");
    hooks.afterListeningStopped("s1");
    await settle();
    expect(events).toEqual([]);
  });

  it("ignores failing hooks and an unreadable meeting app", async () => {
    const { bridge, events } = fakeBridge({ runFails: true, meeting: new Error("no detection") });
    const hooks = listeningHooks(bridge);
    await expect(hooks.beforeListeningStarted("s1")).resolves.toBeUndefined();
    expect(() => hooks.afterListeningStopped("s1")).not.toThrow();
    await settle();
    expect(events.length).toBe(2);
    expect(events[0]).toMatchObject({ beforeListeningStarted: { args: { app_meeting: null } } });
  });
});
