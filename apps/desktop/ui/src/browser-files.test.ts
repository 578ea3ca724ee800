// Which pages use the browser's own forms, and the upload's limit as the user reads it.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const sent = vi.hoisted(() => [] as string[]);
const available = vi.hoisted(() => ({ answer: (): Promise<unknown> => Promise.resolve(true) }));
vi.mock("./bridge", () => ({
  invoke: (cmd: string) => {
    sent.push(cmd);
    return available.answer();
  },
  typedEvent: (name: string) => Object.assign(() => () => {}, { eventName: name }),
  Channel: class {},
  assetUrl: (path: string) => `asset:${path}`,
  uploadUrl: () => "upload:",
}));

const page = globalThis as { __BREVANTO_BRIDGE__?: unknown };

async function freshModule() {
  vi.resetModules();
  return import("./browser-files");
}

describe("the browser's own forms", () => {
  beforeEach(() => {
    sent.length = 0;
  });
  afterEach(() => {
    delete page.__BREVANTO_BRIDGE__;
  });

  it("are used by a headless page whose back end answers no chooser, or cannot say, and asked once", async () => {
    const cases: { answer: () => Promise<unknown>; browser: boolean }[] = [
      { answer: () => Promise.resolve(false), browser: true },
      { answer: () => Promise.resolve(true), browser: false },
      { answer: () => Promise.reject("Command plugin:dialog|available not allowed by ACL"), browser: true },
    ];
    for (const { answer, browser } of cases) {
      available.answer = answer;
      const { usesBrowserForms } = await freshModule();
      expect(await usesBrowserForms()).toBe(browser);
      expect(await usesBrowserForms()).toBe(browser);
    }
    expect(sent).toEqual(["plugin:dialog|available", "plugin:dialog|available", "plugin:dialog|available"]);
  });

  it("are never used in the desktop window, which is not asked", async () => {
    page.__BREVANTO_BRIDGE__ = { transport: "webkit" };
    available.answer = () => Promise.resolve(false);
    const { usesBrowserForms } = await freshModule();
    expect(await usesBrowserForms()).toBe(false);
    expect(sent).toEqual([]);
  });
});

describe("the upload's limit", () => {
  it("takes a file of 4 GB and refuses a larger one in the browser's units", async () => {
    const { browserUploadRefusal } = await freshModule();
    expect(browserUploadRefusal({ size: 4_000_000_000 })).toBeNull();
    expect(browserUploadRefusal({ size: 4_250_000_000 })).toBe("This file is 4.3 GB; files up to 4 GB can be sent to Brevanto from the browser.");
  });
});
