// Files of the vault that another program changed ("plugin:notify:file-changed", a path relative to
// the vault folder with "/"), routed to the views they touch: a session's attachments, its recording,
// a folder's materials. Each view refreshes once a burst of its changes has been quiet for 300 ms.
//
//   useVaultFileChanges(touchesSessionAttachments(sessionId), refresh)
//   useVaultFileChanges(touchesFolderMaterials("Work/Q1"), refresh)

import { useEffect, useRef } from "react";
import { notifyEvents } from "../bindings";

export const FILE_CHANGE_QUIET_MS = 300;

/** Whether a changed path (vault-relative) concerns a view. */
export type Touches = (path: string) => boolean;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const RECORDING = /^audio\.(mp3|wav|ogg)$/;

function segmentsOf(path: string): string[] {
  return path.split("/").filter((segment) => segment !== "");
}

/** Where a session's folder may be, seen from a changed path: the path below the session's folder
 * (possibly empty, the folder itself), "ancestor" when the path may hold the folder (the vault, the
 * sessions folder or a user folder: moved, renamed or removed with everything in it), or null. */
function belowSession(path: string, sessionId: string): string[] | "ancestor" | null {
  const segments = segmentsOf(path);
  if (segments.length === 0) return "ancestor";
  if (segments[0] !== "sessions") return null;
  const at = segments.indexOf(sessionId, 1);
  if (at >= 0) return segments.slice(at + 1);
  // Another session's folder, or a folder's materials, holds no other session.
  if (segments.some((segment, index) => index > 0 && (UUID.test(segment) || segment === "materials"))) return null;
  return "ancestor";
}

export function touchesSessionAttachments(sessionId: string): Touches {
  return (path) => {
    const below = belowSession(path, sessionId);
    return below === "ancestor" || (below !== null && (below.length === 0 || below[0] === "attachments"));
  };
}

export function touchesSessionRecording(sessionId: string): Touches {
  return (path) => {
    const below = belowSession(path, sessionId);
    return below === "ancestor" || (below !== null && (below.length === 0 || (below.length === 1 && RECORDING.test(below[0]!))));
  };
}

/** A user folder's materials (`folderPath` as the vault's folder paths are written, "Work/Q1"): the
 * files in its "materials", or the folder or one of its parents as a whole. */
export function touchesFolderMaterials(folderPath: string): Touches {
  const folder = ["sessions", ...segmentsOf(folderPath)];
  return (path) => {
    const segments = segmentsOf(path);
    const common = Math.min(segments.length, folder.length);
    for (let i = 0; i < common; i += 1) if (segments[i] !== folder[i]) return false;
    if (segments.length <= folder.length) return true;
    return segments[folder.length] === "materials";
  };
}

type Listen = (handler: (path: string) => void) => () => void;

const bridgeListen: Listen = (handler) => notifyEvents.fileChanged((event) => handler(event.payload.path));

/** The page's watchers of changed files: one event listener for all, a quiet timer for each. */
export class VaultFileChanges {
  private readonly watchers = new Set<{ touches: Touches; refresh: () => void; timer: ReturnType<typeof setTimeout> | undefined }>();
  private unlisten: (() => void) | null = null;

  constructor(private readonly listen: Listen = bridgeListen) {}

  /** Calls `refresh` once changes that `touches` have been quiet for 300 ms; returns the unwatch. */
  watch(touches: Touches, refresh: () => void): () => void {
    const watcher = { touches, refresh, timer: undefined as ReturnType<typeof setTimeout> | undefined };
    this.watchers.add(watcher);
    this.unlisten ??= this.listen((path) => this.changed(path));
    return () => {
      clearTimeout(watcher.timer);
      this.watchers.delete(watcher);
      if (this.watchers.size === 0) {
        this.unlisten?.();
        this.unlisten = null;
      }
    };
  }

  private changed(path: string): void {
    for (const watcher of this.watchers) {
      if (!watcher.touches(path)) continue;
      clearTimeout(watcher.timer);
      watcher.timer = setTimeout(() => {
        if (this.watchers.has(watcher)) watcher.refresh();
      }, FILE_CHANGE_QUIET_MS);
    }
  }
}

let pageChanges: VaultFileChanges | null = null;

export function vaultFileChanges(): VaultFileChanges {
  pageChanges ??= new VaultFileChanges();
  return pageChanges;
}

/** Refreshes a view when files it shows change on disk; the latest `touches` and `refresh` given are
 * the ones used. */
export function useVaultFileChanges(touches: Touches, refresh: () => void): void {
  const latest = useRef(refresh);
  latest.current = refresh;
  const matcher = useRef(touches);
  matcher.current = touches;
  useEffect(() => vaultFileChanges().watch((path) => matcher.current(path), () => latest.current()), []);
}
