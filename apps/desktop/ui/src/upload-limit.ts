// Files travel to the back end as byte arrays inside one bridge message. The headless bridge's
// WebSocket messages are 4 MiB and a byte takes up to four characters of JSON, so a file above 1 MiB
// is refused there before it is read; the desktop window's messages are parsed whole in memory, so it
// takes files up to 16 MiB.

/** Which bridge this page speaks over: the desktop window's, or the headless WebSocket. */
export type BridgeKind = "desktop" | "headless";

export const UPLOAD_LIMITS: Record<BridgeKind, { bytes: number; text: string }> = {
  headless: { bytes: 1024 * 1024, text: "Files larger than 1 MB can't be attached in this window yet." },
  desktop: { bytes: 16 * 1024 * 1024, text: "Files larger than 16 MB can't be attached yet." },
};

export function pageBridgeKind(page: unknown = globalThis): BridgeKind {
  const injected = (page as { __BREVANTO_BRIDGE__?: { transport?: unknown } }).__BREVANTO_BRIDGE__;
  return injected?.transport === "webkit" ? "desktop" : "headless";
}

/** Why a file of `size` bytes cannot be sent over `bridge`, or null when it can. */
export function uploadRefusal(size: number, bridge: BridgeKind = pageBridgeKind()): string | null {
  const limit = UPLOAD_LIMITS[bridge];
  return size > limit.bytes ? limit.text : null;
}
