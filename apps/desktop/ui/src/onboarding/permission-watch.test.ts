import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PermissionStatus } from "../bindings";
import { PermissionWatch, type PermissionView } from "./permission-watch";

function fixture(permission: "microphone" | "systemAudio" = "microphone", checkMs = 0) {
  const log: string[] = [];
  const guidanceAsked: string[] = [];
  let status: PermissionStatus = "authorized";
  let refusal: string | null = null;
  let checkRefusal: string | null = null;
  const views: PermissionView[] = [];
  const watch = new PermissionWatch(
    permission,
    {
      check: async (p) => {
        log.push(`check ${p}`);
        await new Promise((done) => setTimeout(done, checkMs));
        if (checkRefusal) throw checkRefusal;
        return status;
      },
      request: async (p) => {
        log.push(`request ${p}`);
        if (refusal) throw refusal;
        return null;
      },
      guidance: async (p) => (guidanceAsked.push(p), { assisted: false, paneTitle: null }),
      errorText: (reason) => `sentence for ${String(reason)}`,
      now: () => Date.now(),
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    },
    (view) => views.push(view),
  );
  return {
    watch,
    log,
    guidanceAsked,
    last: () => views.at(-1)!,
    set: (next: PermissionStatus, why: string | null = null) => ((status = next), (refusal = why)),
    refuseChecks: (why: string | null) => (checkRefusal = why),
  };
}

describe("a permission while the onboarding shows it", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("checks at once and about every second until it goes away, also when a check is slow; guidance is asked once per run", async () => {
    const first = fixture("systemAudio", 600);
    first.watch.start();
    await vi.advanceTimersByTimeAsync(3500);
    expect(first.log.filter((l) => l.startsWith("check"))).toHaveLength(4);
    expect(first.last()).toMatchObject({ status: "authorized", problem: null, guidance: { assisted: false, paneTitle: null } });
    first.watch.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(first.log.filter((l) => l.startsWith("check"))).toHaveLength(4);

    const again = fixture("systemAudio");
    again.watch.start();
    await vi.advanceTimersByTimeAsync(10);
    expect([...first.guidanceAsked, ...again.guidanceAsked]).toEqual(["systemAudio"]);
    again.watch.stop();
  });

  it("tells why a permission is denied, and after a successful Try again checks a second later", async () => {
    const { watch, log, last, set } = fixture();
    set("denied", "no input device found");
    watch.start();
    await vi.advanceTimersByTimeAsync(10);
    expect(log).toEqual(["check microphone", "request microphone"]);
    expect(last()).toMatchObject({ status: "denied", problem: "sentence for no input device found", requesting: false });
    // Still denied: no further requests of its own.
    await vi.advanceTimersByTimeAsync(2010);
    expect(log.filter((l) => l.startsWith("request"))).toHaveLength(1);

    set("authorized");
    log.length = 0;
    await watch.allow();
    expect(last()).toMatchObject({ problem: null, requesting: false });
    await vi.advanceTimersByTimeAsync(999);
    expect(log).toEqual(["request microphone"]);
    await vi.advanceTimersByTimeAsync(10);
    expect(log).toEqual(["request microphone", "check microphone"]);
    expect(last().status).toBe("authorized");
    watch.stop();
  });

  it("shows a check that is refused as denied with the refusal's sentence, until a check answers", async () => {
    const { watch, log, last, set, refuseChecks } = fixture();
    refuseChecks("audio provider not configured");
    watch.start();
    await vi.advanceTimersByTimeAsync(10);
    expect(last()).toMatchObject({ status: "denied", problem: "sentence for audio provider not configured" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(log.filter((l) => l.startsWith("check"))).toHaveLength(2);

    refuseChecks(null);
    set("authorized");
    await vi.advanceTimersByTimeAsync(1000);
    expect(last()).toMatchObject({ status: "authorized", problem: null });
    watch.stop();
  });
});
