import { describe, expect, it } from "vitest";
import type { SttModelInfo } from "../../bindings";
import { NO_LOCAL_MODELS, readLocalModels } from "./local-models";

const parakeet: SttModelInfo = {
  key: "am-parakeet-v2",
  display_name: "Parakeet v2",
  description: "English, fast",
  size_bytes: 476_000_000,
  model_type: "argmax",
  supports_realtime: true,
  recommended_memory_bytes: 0,
};

const commands = (list: SttModelInfo[] | string) => ({
  listSupportedModels: () => (typeof list === "string" ? Promise.reject(list) : Promise.resolve(list)),
});

describe("the local models section", () => {
  it.each([
    ["an empty catalogue says what transcribes instead, in this system's words", commands([]), { status: "unavailable", text: NO_LOCAL_MODELS }],
    ["a catalogue is listed", commands([parakeet]), { status: "listed", models: [parakeet] }],
    ["a list that fails says so", commands("Supervisor not found"), { status: "error", text: "Could not list the local models: Supervisor not found." }],
  ])("%s", async (_, fake, expected) => {
    expect(await readLocalModels(fake)).toEqual(expected);
  });
});
