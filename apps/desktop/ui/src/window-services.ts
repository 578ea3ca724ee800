// What every window's page does besides its content: answer the window manager's health checks,
// and (main window only) hide a live caption left over from an earlier run.

import { invoke as bridgeInvoke, listen as bridgeListen, type EventHandler, type UnlistenFn } from "./bridge";

export const HEALTH_CHECK_EVENT = "plugin:windows:webview-health-check";

interface Bridge {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: EventHandler<unknown>) => UnlistenFn;
}

const defaultBridge: Bridge = { invoke: bridgeInvoke, listen: bridgeListen };

/** Listens for health checks, says once that it does, and answers each with its request id. */
export function answerHealthChecks(bridge: Bridge = defaultBridge): UnlistenFn {
  let unlisten: UnlistenFn;
  try {
    unlisten = bridge.listen(HEALTH_CHECK_EVENT, (event) => {
      const requestId = (event.payload as { requestId?: unknown } | null)?.requestId;
      if (typeof requestId !== "string") return;
      bridge.invoke("plugin:windows|webview_health_ack", { requestId }).catch(() => {});
    });
  } catch (error) {
    console.error("Failed to listen for webview health checks", error);
    return () => {};
  }
  bridge.invoke("plugin:windows|webview_health_ready").catch((error: unknown) => {
    console.error("Failed to mark webview health checks ready", error);
  });
  return unlisten;
}

let captionHidden = false;

/** The main window hides the live caption once per page load. */
export function hideLiveCaptionOnce(bridge: Bridge = defaultBridge): void {
  if (captionHidden) return;
  captionHidden = true;
  bridge.invoke("plugin:windows|live_caption_hide").catch((error: unknown) => {
    console.warn("live_caption_hide failed", error);
  });
}
