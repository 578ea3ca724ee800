// The main window's half of the exit handshake: when the back end holds an exit back and sends
// "app-exit-requested", let pending work finish, flush what the front end holds, then tell the back
// end it may exit. Both waits are bounded so that the answer comes within about 8 seconds.

import { invoke as bridgeInvoke, listen as bridgeListen, type UnlistenFn } from "./bridge";

export const PENDING_WORK_LIMIT_MS = 3000;
export const FLUSH_LIMIT_MS = 5000;
export const FLUSH_TIMEOUT_ERROR = "Application state flush exceeded 5000ms";
export const FLUSH_FAILED_MESSAGE = "Failed to flush application data before exit";

/** Saves some of the front end's state; a rejection fails the whole flush. */
export type FlushHook = () => void | Promise<void>;

export interface ExitBridge {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: () => void) => UnlistenFn;
}

function waitAtMost(work: Promise<unknown>, ms: number): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, ms);
  });
  return Promise.race([work.then(() => undefined), timeout]).finally(() => clearTimeout(timer));
}

function failAfter(work: Promise<unknown>, ms: number, message: string): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([work.then(() => undefined), timeout]).finally(() => clearTimeout(timer));
}

export class ExitFlush {
  private readonly pending = new Set<Promise<unknown>>();
  private readonly hooks = new Set<FlushHook>();
  private exitStarted = false;

  /** Marks work the exit should wait for (within its limit); returns the same promise. */
  trackPendingWork<T>(work: Promise<T>): Promise<T> {
    this.pending.add(work);
    const forget = () => this.pending.delete(work);
    work.then(forget, forget);
    return work;
  }

  registerFlushHook(hook: FlushHook): () => void {
    const entry: FlushHook = () => hook();
    this.hooks.add(entry);
    return () => this.hooks.delete(entry);
  }

  /** Answers the first "app-exit-requested"; later notices find the exit already under way. */
  install(bridge: ExitBridge = { invoke: bridgeInvoke, listen: bridgeListen }): UnlistenFn {
    return bridge.listen("app-exit-requested", () => {
      if (this.exitStarted) return;
      this.exitStarted = true;
      void this.exit(bridge);
    });
  }

  /**
   * Runs the flush hooks when the page is hidden (a window hidden or closed, a tab in the background)
   * or unloaded (a reload, a navigation away): the hooks send their writes at once, so nothing typed
   * just before is lost. The back end completes the writes whether or not the page is still there.
   */
  flushOnPageHide(target: Pick<Window, "addEventListener" | "removeEventListener"> = window, doc: Pick<Document, "visibilityState"> = document): UnlistenFn {
    const flush = () => {
      this.flush().catch((error: unknown) => console.error(FLUSH_FAILED_MESSAGE, error));
    };
    const onVisibility = () => {
      if (doc.visibilityState === "hidden") flush();
    };
    target.addEventListener("pagehide", flush);
    target.addEventListener("visibilitychange", onVisibility);
    return () => {
      target.removeEventListener("pagehide", flush);
      target.removeEventListener("visibilitychange", onVisibility);
    };
  }

  private async exit(bridge: ExitBridge): Promise<void> {
    await waitAtMost(Promise.allSettled([...this.pending]), PENDING_WORK_LIMIT_MS);
    try {
      await failAfter(this.flush(), FLUSH_LIMIT_MS, FLUSH_TIMEOUT_ERROR);
    } catch (error) {
      console.error(FLUSH_FAILED_MESSAGE, error);
    }
    try {
      await bridge.invoke("complete_app_exit");
    } catch (error) {
      console.error("complete_app_exit failed", error);
    }
  }

  /** Runs every flush hook now: also before work that reads what the page has not saved yet. */
  async flush(): Promise<void> {
    await Promise.all([...this.hooks].map(async (hook) => hook()));
  }
}

/** The page's exit flush, which later modules register their hooks and pending work with. */
export const exitFlush = new ExitFlush();
