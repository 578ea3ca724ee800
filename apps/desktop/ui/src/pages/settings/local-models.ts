// What Settings > Transcription says of the local speech plugin's models: the models it offers, or,
// when it offers none (this build for Linux has none), what transcribes the recordings instead. The
// plugin's refusal of a model names another system's hardware, which is no reason a user here can act on.

import { localSttCommands, type SttModelInfo } from "../../bindings";
import { userErrorText } from "../../command-errors";

export type LocalModels =
  | { status: "listed"; models: SttModelInfo[] }
  | { status: "unavailable"; text: string }
  | { status: "error"; text: string };

export interface LocalModelCommands {
  listSupportedModels: () => Promise<SttModelInfo[]>;
}

export const NO_LOCAL_MODELS = "Brevanto for Linux has no local speech models: recordings are transcribed by the provider chosen above.";

export async function readLocalModels(commands: LocalModelCommands = localSttCommands): Promise<LocalModels> {
  let models: SttModelInfo[];
  try {
    models = await commands.listSupportedModels();
  } catch (error) {
    return { status: "error", text: `Could not list the local models: ${userErrorText(error)}.` };
  }
  if (models.length > 0) return { status: "listed", models };
  return { status: "unavailable", text: NO_LOCAL_MODELS };
}

/** A size in bytes as the list shows it ("1.2 GB", "476 MB"); empty when not known. */
export function modelSize(bytes: number | null): string {
  if (bytes === null || !Number.isFinite(bytes) || bytes <= 0) return "";
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / 1e6))} MB`;
}
