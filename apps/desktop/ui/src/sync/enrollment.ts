// Moving the recovery key to a new computer through the enrollment requests of sync's server (the
// user's relay, or the account's server: the same routes). The new computer registers its device key
// and polls its request every 3 s until another computer of the account has sealed the key to it (or
// the request expires); it then opens the package and tells the server it is used. A computer that
// holds the key lists the pending requests; approving one is the back end's: it asks the user outside
// the page and sends the sealed package to the server. The package travels only between the back end
// and the server.

import type { SyncCommands } from "./commands";
import { syncLog } from "./diagnostics";
import { readAnswer, RELAY_WORDING, RelayError, type RelayCall } from "./relay";
import { readEnrollment, readPendingEnrollments, type EnrollmentRequest, type PendingEnrollment } from "./records";

export const ENROLLMENTS = "/sync/e2ee/device-enrollments";
export const ENROLLMENT_POLL_MS = 3000;

export const ENROLLMENT_EXPIRED = "The request expired before another computer approved it. Choose \"Use another computer\" again to make a new one.";
export const ENROLLMENT_USED = "This request was already used. Choose \"Use another computer\" again to make a new one.";
export const ENROLLMENT_STOPPED = "Stopped waiting for another computer.";

/** What both computers show of a device key, so that the user can tell they are approving the right one. */
export function keyFingerprint(publicKey: string): string {
  return publicKey.slice(0, 8);
}

export type EnrollmentCommands = Pick<SyncCommands, "deviceIdentity" | "importDeviceEnrollment" | "sealRecoveryKeyForDevice">;

/** Waits `ms`, or fails with ENROLLMENT_STOPPED as soon as `signal` is aborted. */
function pause(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(new RelayError(ENROLLMENT_STOPPED));
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", stop);
      resolve();
    }, ms);
    const stop = () => {
      clearTimeout(timer);
      reject(new RelayError(ENROLLMENT_STOPPED));
    };
    signal.addEventListener("abort", stop, { once: true });
  });
}

/**
 * Enrolls this computer for `accountUserId`: `onWaiting` hears the request and this computer's key
 * fingerprint once the relay has it. Resolves with the imported key's id; rejects with a RelayError
 * whose message is the sentence to show (expired, already used, stopped, or the relay's failure).
 */
export async function enrollThisDevice(
  relay: RelayCall,
  commands: EnrollmentCommands,
  accountUserId: string,
  onWaiting: (request: EnrollmentRequest, fingerprint: string) => void,
  signal: AbortSignal,
): Promise<string> {
  const { publicKey } = await commands.deviceIdentity(accountUserId);
  let request = readAnswer(await relay("POST", ENROLLMENTS, { publicKey }), readEnrollment, relay.wording);
  const requestId = request.requestId;
  const expiresAt = Date.parse(request.expiresAt);
  onWaiting(request, keyFingerprint(publicKey));
  while (request.status !== "sealed") {
    if (request.status === "consumed") throw new RelayError(ENROLLMENT_USED);
    const left = expiresAt - Date.now();
    if (left <= 0) throw new RelayError(ENROLLMENT_EXPIRED);
    await pause(Math.min(ENROLLMENT_POLL_MS, left), signal);
    if (Date.now() >= expiresAt) throw new RelayError(ENROLLMENT_EXPIRED);
    try {
      request = readAnswer(await relay("GET", `${ENROLLMENTS}/${encodeURIComponent(requestId)}`), readEnrollment, relay.wording);
    } catch (error) {
      // The relay forgets an expired request.
      if (error instanceof RelayError && error.status === 404) throw new RelayError(ENROLLMENT_EXPIRED);
      throw error;
    }
    if (request.requestId !== requestId) throw new RelayError((relay.wording ?? RELAY_WORDING).unreadable("it names another request"));
  }
  if (signal.aborted) throw new RelayError(ENROLLMENT_STOPPED);
  const { keyId } = await commands.importDeviceEnrollment(accountUserId, requestId, request.package!);
  try {
    await relay("POST", `${ENROLLMENTS}/${encodeURIComponent(requestId)}/consume`);
  } catch (error) {
    // The key is in place; the relay drops the package when the request expires anyway.
    syncLog.warn("the enrollment request could not be marked as used", error);
  }
  return keyId;
}

/** The account's requests waiting for a computer that holds the key. */
export async function pendingEnrollments(relay: RelayCall): Promise<PendingEnrollment[]> {
  return readAnswer(await relay("GET", `${ENROLLMENTS}?status=pending`), readPendingEnrollments, relay.wording);
}

/**
 * Gives this computer's recovery key to the requesting computer. The back end reads the request from the
 * relay itself, asks the user in its own dialog to approve the code shown, seals the key to the request's
 * key and hands the package to the relay: the page names only the request. Rejects with the back end's
 * sentence (declined, no longer waiting, the relay unreachable).
 */
export async function approveEnrollment(commands: EnrollmentCommands, accountUserId: string, request: PendingEnrollment): Promise<void> {
  await commands.sealRecoveryKeyForDevice(accountUserId, request.requestId);
}
