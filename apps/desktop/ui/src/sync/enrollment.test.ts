import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { approveEnrollment, ENROLLMENT_EXPIRED, ENROLLMENT_POLL_MS, ENROLLMENT_STOPPED, ENROLLMENT_USED, enrollThisDevice, type EnrollmentCommands } from "./enrollment";
import { RelayError, type RelayCall } from "./relay";

const ACCOUNT = "7b0c3f5e-3f7e-4a52-9d1e-2f7a0c8b9e11";
const REQUEST = "0f8e1c0a-5b3d-4c9e-8a7f-6e5d4c3b2a19";
const START = Date.parse("2026-12-30T02:00:00.000Z");
const EXPIRES = "2026-12-30T02:15:00.000Z";
const PACKAGE = { ephemeralPublicKey: "e", nonce: "n", ciphertext: "c" };

/** A relay whose request reads answer `statuses` one by one (the last one from then on). */
function fakeRelay(statuses: ("pending" | "sealed" | "consumed" | 404)[]) {
  const calls: { method: string; path: string; body?: unknown; at: number }[] = [];
  const relay: RelayCall = async (method, path, body) => {
    calls.push({ method, path, body, at: Date.now() - START });
    if (method === "POST" && path === "/sync/e2ee/device-enrollments") return { requestId: REQUEST, expiresAt: EXPIRES, status: "pending" };
    if (method === "GET") {
      const status = statuses.length > 1 ? statuses.shift()! : statuses[0]!;
      if (status === 404) throw new RelayError("gone", 404);
      return { requestId: REQUEST, expiresAt: EXPIRES, status, ...(status === "sealed" ? { package: PACKAGE } : {}) };
    }
    return { requestId: REQUEST, expiresAt: EXPIRES, status: "consumed" };
  };
  return { relay, calls };
}

function fakeCommands() {
  const imported: unknown[][] = [];
  const commands: EnrollmentCommands = {
    deviceIdentity: async () => ({ publicKey: "ABCDEFGHijklmnopqrstuvwxyz0123456789-_ABCDE" }),
    importDeviceEnrollment: async (...args) => {
      imported.push(args);
      return { keyId: "key-id" };
    },
    sealRecoveryKeyForDevice: async () => null,
  };
  return { commands, imported };
}

describe("enrolling this computer", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(START);
  });
  afterEach(() => vi.useRealTimers());

  it("polls every 3 s until sealed, imports the package for this request, then consumes it", async () => {
    const { relay, calls } = fakeRelay(["pending", "pending", "sealed"]);
    const { commands, imported } = fakeCommands();
    const waiting = vi.fn();
    const done = enrollThisDevice(relay, commands, ACCOUNT, waiting, new AbortController().signal);
    await vi.advanceTimersByTimeAsync(3 * ENROLLMENT_POLL_MS);
    await expect(done).resolves.toBe("key-id");
    expect(waiting).toHaveBeenCalledWith(expect.objectContaining({ requestId: REQUEST }), "ABCDEFGH");
    expect(calls.map(({ method, path, at }) => `${at} ${method} ${path}`)).toEqual([
      "0 POST /sync/e2ee/device-enrollments",
      `3000 GET /sync/e2ee/device-enrollments/${REQUEST}`,
      `6000 GET /sync/e2ee/device-enrollments/${REQUEST}`,
      `9000 GET /sync/e2ee/device-enrollments/${REQUEST}`,
      `9000 POST /sync/e2ee/device-enrollments/${REQUEST}/consume`,
    ]);
    expect(calls[0]!.body).toEqual({ publicKey: "ABCDEFGHijklmnopqrstuvwxyz0123456789-_ABCDE" });
    expect(imported).toEqual([[ACCOUNT, REQUEST, PACKAGE]]);
  });

  it.each([
    // Never approved: the last poll falls at the expiry, and nothing is polled after it.
    { name: "expired", statuses: ["pending" as const], advance: 15 * 60_000, error: ENROLLMENT_EXPIRED, polls: 299 },
    { name: "forgotten by the relay", statuses: ["pending" as const, 404 as const], advance: 6000, error: ENROLLMENT_EXPIRED, polls: 2 },
    { name: "consumed elsewhere", statuses: ["pending" as const, "consumed" as const], advance: 6000, error: ENROLLMENT_USED, polls: 2 },
  ])("ends without importing when the request is $name", async ({ statuses, advance, error, polls }) => {
    const { relay, calls } = fakeRelay(statuses);
    const { commands, imported } = fakeCommands();
    const done = enrollThisDevice(relay, commands, ACCOUNT, () => undefined, new AbortController().signal);
    const outcome = expect(done).rejects.toThrow(error);
    await vi.advanceTimersByTimeAsync(advance + ENROLLMENT_POLL_MS);
    await outcome;
    expect(calls.filter((call) => call.method === "GET")).toHaveLength(polls);
    expect(imported).toEqual([]);
  });

  it("stops polling at once when the user stops waiting", async () => {
    const { relay, calls } = fakeRelay(["pending"]);
    const stop = new AbortController();
    const done = enrollThisDevice(relay, fakeCommands().commands, ACCOUNT, () => undefined, stop.signal);
    const outcome = expect(done).rejects.toThrow(ENROLLMENT_STOPPED);
    await vi.advanceTimersByTimeAsync(4000);
    stop.abort();
    await outcome;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls.filter((call) => call.method === "GET")).toHaveLength(1);
  });
});

describe("approving another computer", () => {
  it("names only the request to the back end, which seals and sends the package itself", async () => {
    const sealed: unknown[][] = [];
    const commands = {
      sealRecoveryKeyForDevice: async (...args: unknown[]) => {
        sealed.push(args);
        return null;
      },
    } as unknown as EnrollmentCommands;
    const request = { requestId: REQUEST, publicKey: "pk", createdAt: "c", expiresAt: EXPIRES };
    await approveEnrollment(commands, ACCOUNT, request);
    expect(sealed).toEqual([[ACCOUNT, REQUEST]]);
  });
});
