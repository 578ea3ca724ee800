// What Settings > Transcription says of the local speech plugin's models: the models it offers, or,
// when it offers none, the plugin's own reason (on this platform its refusal of every model).

import { localSttCommands, type LocalModel, type SttModelInfo } from "../../bindings";
import { userErrorText } from "../../command-errors";

export type LocalModels =
  | { status: "listed"; models: SttModelInfo[] }
  | { status: "unavailable"; text: string }
  | { status: "error"; text: string };

export interface LocalModelCommands {
  listSupportedModels: () => Promise<SttModelInfo[]>;
  isModelDownloaded: (model: LocalModel) => Promise<boolean>;
}

// Asked only about its presence, which reads and changes nothing where the plugin refuses.
const PROBE_MODEL: LocalModel = "QuantizedTiny";

export async function readLocalModels(commands: LocalModelCommands = localSttCommands): Promise<LocalModels> {
  let models: SttModelInfo[];
  try {
    models = await commands.listSupportedModels();
  } catch (error) {
    return { status: "error", text: `Could not list the local models: ${userErrorText(error)}.` };
  }
  if (models.length > 0) return { status: "listed", models };
  try {
    await commands.isModelDownloaded(PROBE_MODEL);
  } catch (error) {
    return { status: "unavailable", text: userErrorText(error) };
  }
  return { status: "unavailable", text: "No local models are offered on this computer." };
}

/** A size in bytes as the list shows it ("1.2 GB", "476 MB"); empty when not known. */
export function modelSize(bytes: number | null): string {
  if (bytes === null || !Number.isFinite(bytes) || bytes <= 0) return "";
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / 1e6))} MB`;
}
