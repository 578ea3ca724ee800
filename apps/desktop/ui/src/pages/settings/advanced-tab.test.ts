import { describe, expect, it } from "vitest";
import type { EmbeddedCliStatus } from "../../bindings";
import { installNotice } from "./AdvancedTab";

describe("the command-line tool's installation notice", () => {
  const answer = (state: EmbeddedCliStatus["state"]): EmbeddedCliStatus =>
    ({ supported: true, commandName: "corvane", installPath: "/home/u/.local/bin/corvane", state, details: "" });
  it.each([
    { state: "installed" as const, text: "Installed." },
    // In place but not yet a command: the folder is not on PATH.
    { state: "missing" as const, text: "Copied to /home/u/.local/bin/corvane. Add its folder to your PATH to run corvane in new terminals." },
    { state: "resource_missing" as const, text: null },
  ])("$state", ({ state, text }) => {
    expect(installNotice(answer(state))?.text ?? null).toBe(text);
  });
});
