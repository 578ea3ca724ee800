// Files travel to the back end as byte arrays inside one bridge message. The headless bridge's
// WebSocket takes no message that large, so a file above 1 MiB is refused there before it is read;
// the desktop window's bridge takes up to its own message cap, and the back end answers beyond it.

import type { PageGlobals } from "./bridge";

export const HEADLESS_UPLOAD_LIMIT_BYTES = 1024 * 1024;
export const HEADLESS_UPLOAD_REFUSAL = "Files larger than 1 MB can't be attached in this window yet.";

/** Why a file of `size` bytes cannot be sent from this page, or null when it can. */
export function uploadRefusal(size: number, page: Pick<PageGlobals, "__BREVANTO_BRIDGE__"> = globalThis as unknown as PageGlobals): string | null {
  const desktop = page.__BREVANTO_BRIDGE__?.transport === "webkit";
  return !desktop && size > HEADLESS_UPLOAD_LIMIT_BYTES ? HEADLESS_UPLOAD_REFUSAL : null;
}
