// The desktop's file choosers (the back end's "dialog" plugin), modal to this window. Each answers the
// chosen path, or null when the user cancelled. Only the main window may ask for them.
import { dialogCommands, type DialogFilter } from "./bindings";

/** A named group of file name extensions, given without the dot ("mp3"); "*" stands for every file. */
export type FileFilter = DialogFilter;

export interface OpenFileDialogOptions {
  title?: string;
  /** Choose a folder instead of a file. */
  directory?: boolean;
  filters?: FileFilter[];
  /** The folder to start in, or a file whose folder to start in. */
  defaultPath?: string;
}

export interface SaveFileDialogOptions {
  title?: string;
  /** A folder to start in, or a file path: its folder and its name as the proposed name. */
  defaultPath?: string;
  filters?: FileFilter[];
}

/** Lets the user choose one file (or a folder with `directory`). */
export function openFileDialog(options: OpenFileDialogOptions = {}): Promise<string | null> {
  return dialogCommands.open({ ...options });
}

/** Lets the user choose where to save a file; the desktop asks before a file is replaced. */
export function saveFileDialog(options: SaveFileDialogOptions = {}): Promise<string | null> {
  return dialogCommands.save({ ...options });
}
