import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ExitFlush, FLUSH_FAILED_MESSAGE, FLUSH_TIMEOUT_ERROR } from "./app-exit";

/** The bridge as the exit flush sees it: records calls and lets the test send the exit notice. */
function fakeBridge() {
  const calls: { cmd: string; at: number }[] = [];
  let notify: (() => void) | undefined;
  return {
    calls,
    requestExit: () => notify!(),
    invoke: (cmd: string) => {
      calls.push({ cmd, at: Date.now() });
      return Promise.resolve(null);
    },
    listen: (event: string, handler: () => void) => {
      expect(event).toBe("app-exit-requested");
      notify = handler;
      return () => {
        notify = undefined;
      };
    },
  };
}

const never = () => new Promise<void>(() => {});
const after = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("exit flush", () => {
  it.each([
    { name: "no pending work, quick flush", pending: null, hook: () => after(200), completesAt: 200, fails: false },
    { name: "pending work that ends in time", pending: () => after(1000), hook: () => after(500), completesAt: 1500, fails: false },
    { name: "pending work that never ends", pending: never, hook: () => undefined, completesAt: 3000, fails: false },
    { name: "failed pending work", pending: () => Promise.reject(new Error("x")), hook: () => undefined, completesAt: 0, fails: false },
    { name: "a flush that never ends", pending: never, hook: never, completesAt: 8000, fails: true },
  ])("$name: complete_app_exit at $completesAt ms", async ({ pending, hook, completesAt, fails }) => {
    const flush = new ExitFlush();
    const bridge = fakeBridge();
    flush.install(bridge);
    if (pending) flush.trackPendingWork(pending()).catch(() => {});
    const hookStarted: number[] = [];
    flush.registerFlushHook(() => {
      hookStarted.push(Date.now());
      return hook();
    });

    bridge.requestExit();
    if (completesAt > 0) {
      await vi.advanceTimersByTimeAsync(completesAt - 1);
      expect(bridge.calls).toEqual([]);
    }
    await vi.advanceTimersByTimeAsync(completesAt > 0 ? 1 : 0);

    expect(bridge.calls).toEqual([{ cmd: "complete_app_exit", at: completesAt }]);
    expect(hookStarted).toHaveLength(1);
    if (fails) {
      expect(consoleError).toHaveBeenCalledWith(FLUSH_FAILED_MESSAGE, new Error(FLUSH_TIMEOUT_ERROR));
    } else {
      expect(consoleError).not.toHaveBeenCalled();
    }
  });

  it("reports a failing hook, still runs the others and still completes the exit", async () => {
    const flush = new ExitFlush();
    const bridge = fakeBridge();
    flush.install(bridge);
    const saved: string[] = [];
    flush.registerFlushHook(() => {
      throw new Error("disk full");
    });
    flush.registerFlushHook(async () => {
      saved.push("tabs");
    });

    bridge.requestExit();
    await vi.advanceTimersByTimeAsync(0);

    expect(saved).toEqual(["tabs"]);
    expect(consoleError).toHaveBeenCalledWith(FLUSH_FAILED_MESSAGE, new Error("disk full"));
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["complete_app_exit"]);
  });

  it("acts on the first notice only", async () => {
    const flush = new ExitFlush();
    const bridge = fakeBridge();
    flush.install(bridge);
    let flushes = 0;
    flush.registerFlushHook(() => {
      flushes++;
      return after(100);
    });

    bridge.requestExit();
    await vi.advanceTimersByTimeAsync(50);
    bridge.requestExit();
    await vi.advanceTimersByTimeAsync(10_000);
    bridge.requestExit();
    await vi.advanceTimersByTimeAsync(10_000);

    expect(flushes).toBe(1);
    expect(bridge.calls).toHaveLength(1);
  });

  it("skips hooks that were unregistered and work that already finished", async () => {
    const flush = new ExitFlush();
    const bridge = fakeBridge();
    flush.install(bridge);
    const unregister = flush.registerFlushHook(never);
    unregister();
    flush.trackPendingWork(after(100));
    await vi.advanceTimersByTimeAsync(100);

    bridge.requestExit();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.calls).toEqual([{ cmd: "complete_app_exit", at: 100 }]);
  });

  it("runs the hooks when the page is hidden or unloaded, and does not exit", () => {
    const flush = new ExitFlush();
    const page = new EventTarget();
    const doc = { visibilityState: "visible" as DocumentVisibilityState };
    const stop = flush.flushOnPageHide(page as unknown as Window, doc);
    let flushes = 0;
    flush.registerFlushHook(() => {
      flushes++;
    });

    page.dispatchEvent(new Event("visibilitychange"));
    expect(flushes).toBe(0);
    doc.visibilityState = "hidden";
    page.dispatchEvent(new Event("visibilitychange"));
    expect(flushes).toBe(1);
    page.dispatchEvent(new Event("pagehide"));
    expect(flushes).toBe(2);
    stop();
    page.dispatchEvent(new Event("pagehide"));
    expect(flushes).toBe(2);
  });
});
