// The microphones the user can choose: the transcription plugin's list, or the input devices of
// the audio-priority plugin where the transcription plugin is not there.

import { invoke } from "../bridge";

export interface Microphone {
  id: string;
  name: string;
}

function fromList(value: unknown): Microphone[] {
  if (!Array.isArray(value)) return [];
  const microphones: Microphone[] = [];
  for (const entry of value) {
    if (typeof entry === "string") microphones.push({ id: entry, name: entry });
    else if (typeof entry === "object" && entry !== null) {
      const { id, name } = entry as { id?: unknown; name?: unknown };
      const text = typeof name === "string" ? name : typeof id === "string" ? id : null;
      if (text !== null) microphones.push({ id: text, name: text });
    }
  }
  return microphones;
}

export async function listMicrophones(call: typeof invoke = invoke): Promise<Microphone[]> {
  try {
    return fromList(await call("plugin:transcription|list_microphone_devices"));
  } catch (error) {
    if (typeof error !== "string" || !error.includes("not found")) throw error;
  }
  return fromList(await call("plugin:audio-priority|list_input_devices"));
}
