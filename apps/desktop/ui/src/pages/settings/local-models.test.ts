import { describe, expect, it } from "vitest";
import type { SttModelInfo } from "../../bindings";
import { readLocalModels } from "./local-models";

const PLATFORM = "On-device transcription is only available on Apple Silicon";
const parakeet: SttModelInfo = {
  key: "am-parakeet-v2",
  display_name: "Parakeet v2",
  description: "English, fast",
  size_bytes: 476_000_000,
  model_type: "argmax",
  supports_realtime: true,
  recommended_memory_bytes: 0,
};

const commands = (list: SttModelInfo[] | string, presence: boolean | string) => ({
  listSupportedModels: () => (typeof list === "string" ? Promise.reject(list) : Promise.resolve(list)),
  isModelDownloaded: () => (typeof presence === "string" ? Promise.reject(presence) : Promise.resolve(presence)),
});

describe("the local models section", () => {
  it.each([
    ["an empty catalogue shows the plugin's refusal as it came", commands([], PLATFORM), { status: "unavailable", text: PLATFORM }],
    ["an empty catalogue without a refusal says there are none", commands([], false), { status: "unavailable", text: "No local models are offered on this computer." }],
    ["a catalogue is listed", commands([parakeet], PLATFORM), { status: "listed", models: [parakeet] }],
    ["a list that fails says so", commands("Supervisor not found", false), { status: "error", text: "Could not list the local models: Supervisor not found." }],
    [
      "an argument refusal is no developer text",
      commands([], "invalid args `model` for command `is_model_downloaded`: data did not match any variant of untagged enum LocalModel"),
      { status: "unavailable", text: expect.not.stringContaining("invalid args") },
    ],
  ])("%s", async (_, fake, expected) => {
    expect(await readLocalModels(fake)).toEqual(expected);
  });
});
