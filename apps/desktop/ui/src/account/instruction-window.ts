// The main window around a browser step: its frame saved and the window shrunk to the instruction view
// (340 by 500 at the top right), then the frame restored and the route it came from shown again.

import { windowsCommands, type AppWindow } from "../bindings";
import { navigate } from "../routes";

const MAIN: AppWindow = { type: "main" };

function reason(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : "unknown error";
}

/** The instruction view's address for a browser page of kind `type`. */
export function instructionPath(type: "sign-in" | "integration", url: string): string {
  return `/app/instruction?${new URLSearchParams({ type, url }).toString()}`;
}

/** Shows the instruction view for `url`; answers the route to come back to. */
export async function enterInstruction(type: "sign-in" | "integration", url: string): Promise<string> {
  const returnTo = window.location.pathname + window.location.search;
  await windowsCommands.windowSaveFrame(MAIN).catch((error) => console.warn("The window's frame could not be saved", reason(error)));
  navigate(instructionPath(type, url));
  await windowsCommands.windowSetFrameAnimated(MAIN, "TopRight", 340, 500).catch((error) => console.warn("The window could not be made small", reason(error)));
  return returnTo;
}

export async function leaveInstruction(returnTo: string): Promise<void> {
  await windowsCommands.windowRestoreFrameAnimated(MAIN).catch((error) => console.warn("The window's frame could not be restored", reason(error)));
  navigate(returnTo, { replace: true });
}
