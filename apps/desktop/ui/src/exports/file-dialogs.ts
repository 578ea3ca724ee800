// The file dialogs' commands (`plugin:dialog|open`, `plugin:dialog|save`), answered with a path or null
// when cancelled.

import { invoke } from "../bridge";
import type { SaveDialogOptions } from "./session-export";

export interface OpenDialogOptions extends SaveDialogOptions {
  directory?: boolean;
}

export const openFileDialog = (options: OpenDialogOptions) => invoke<string | null>("plugin:dialog|open", { options });
export const saveFileDialog = (options: SaveDialogOptions) => invoke<string | null>("plugin:dialog|save", { options });
