// The words the pages say where a user meets them, each from the one place that says it, and the
// forms every page keeps: a Settings path written "Settings > Tab", quotes curly around what was typed.

import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { EmbeddedCliStatus } from "./bindings";
import { recordingAfterDeletionText } from "./audio/retention";
import { microphoneNotices } from "./components/CapturePanel";
import { WAITING_FOR_KEYRING } from "./data/secrets";
import { MEMO_HEADING } from "./exports/export-input";
import { NO_PROVIDER_SENTENCE } from "./llm/providers";
import { DATE_FILTER_HEADING } from "./pages/SearchPage";
import { ADD_PARTICIPANT } from "./pages/session/Participants";
import { nobodyFoundText } from "./pages/session/PersonPicker";
import { agentSkillsText } from "./pages/settings/AdvancedTab";

const cli = (state: EmbeddedCliStatus["state"]): EmbeddedCliStatus => ({ supported: true, commandName: "brevanto", installPath: "/home/u/.local/bin/brevanto", state, details: "" });

describe("the texts", () => {
  it.each<[what: string, text: string, expected: string]>([
    ["waiting for the keyring, which may have to be made first", WAITING_FOR_KEYRING, "Waiting for the keyring… Your desktop may be asking you to unlock it or to create one."],
    ["no language model", NO_PROVIDER_SENTENCE, "Choose a language model in Settings > AI."],
    ["the search's date filter, dating sessions as they show", DATE_FILTER_HEADING, "Date"],
    ["the user's own note, as its exports head it", MEMO_HEADING, "Memo"],
    ["adding participants, one at a time", ADD_PARTICIPANT, "Add a participant"],
    ["nobody found, with no people at all", nobodyFoundText(" Ana ", 0), "Nobody matches “Ana”. Make a new person instead."],
    ["nobody else found, those found added already", nobodyFoundText("Ana", 2), "Nobody else matches “Ana”. Make a new person instead."],
    [
      "the microphone hearing the speakers",
      microphoneNotices({ dropoutRatio: null, micIsolated: false })[0]!,
      "The microphone also picks up sound from your speakers. Wear headphones so that the others are not recorded a second time through it.",
    ],
    ["agent skills", agentSkillsText(cli("missing")), "Let coding agents read your meetings and propose changes to your notes through the command-line tool or an MCP server."],
    [
      "agent skills in a build without the command-line tool",
      agentSkillsText(cli("resource_missing")),
      "Let coding agents read your meetings and propose changes to your notes through an MCP server: this build has no command-line tool for them.",
    ],
    ["a deleted session's recording, deleted at once", recordingAfterDeletionText("none"), "Its recording, if it has one, is deleted too."],
    ["a deleted session's recording, kept a while", recordingAfterDeletionText("oneWeek"), "Its recording, if it has one, is deleted 1 week later, as Settings > Audio says."],
    [
      "a deleted session's recording, kept",
      recordingAfterDeletionText("forever"),
      "Its recording, if it has one, stays on this computer: Settings > Audio keeps the recordings of deleted sessions.",
    ],
  ])("%s", (_, text, expected) => {
    expect(text).toBe(expected);
  });

  it("writes every Settings path one way, and quotes what was typed in curly quotes", () => {
    const root = new URL("./", import.meta.url);
    const sources = readdirSync(root, { recursive: true }).filter((name) => /\.tsx?$/.test(name) && !/\.test\.ts$/.test(name) && name !== "bindings.ts");
    const found: string[] = [];
    for (const name of sources) {
      const lines = readFileSync(new URL(name, root), "utf8").split("\n");
      lines.forEach((line, at) => {
        if (/Settings ?[→›»]|Settings\s*\/\s*[A-Z]/.test(line)) found.push(`${name}:${at + 1}: ${line.trim()}`);
        if (/(matches|named|called) "\{/.test(line)) found.push(`${name}:${at + 1}: ${line.trim()}`);
      });
    }
    expect(found).toEqual([]);
  });
});
