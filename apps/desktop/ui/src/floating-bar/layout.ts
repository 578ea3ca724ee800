// Where the floating bar's page puts its controls, and how large a window it asks for: the window holds
// what the page shows, the controls' pill at its top (at its bottom when the captions open upward).

import type { CaptureLifecycleEvent, FloatingBarOverlayLayout } from "../bindings";

export interface BarLayout {
  /** Collapsed: the controls alone, without the title and the status line. */
  compact: boolean;
  /** The controls at the bottom and the caption panel above them. */
  upward: boolean;
  /** The controls' left edge, in the window. */
  left: number;
}

/**
 * Collapsed unless a panel is open (`wide`). The controls' centre sits at the window manager's
 * `controlsCenterX` (at the right edge when it gave none), moved as little as needed to keep all of them
 * inside the window.
 */
export function barLayout(viewportWidth: number, layout: FloatingBarOverlayLayout | null | undefined, controlsWidth: number, wide: boolean): BarLayout {
  const center = layout ? layout.controlsCenterX : viewportWidth - controlsWidth / 2;
  const highest = Math.max(0, viewportWidth - controlsWidth);
  return {
    compact: !wide,
    upward: layout?.expandsUpward ?? false,
    left: Math.min(highest, Math.max(0, center - controlsWidth / 2)),
  };
}

export interface Box {
  top: number;
  bottom: number;
  width: number;
}

/**
 * The size the bar's window needs for what its page shows: as wide as the widest part (the caption
 * panel when it is open), as high as its parts from the top of the highest to the bottom of the lowest,
 * in whole pixels.
 */
export function contentSize(parts: readonly Box[]): { width: number; height: number } | null {
  if (parts.length === 0) return null;
  const top = Math.min(...parts.map((part) => part.top));
  const bottom = Math.max(...parts.map((part) => part.bottom));
  return { width: Math.ceil(Math.max(...parts.map((part) => part.width))), height: Math.ceil(bottom - top) };
}

/** "live" while the recording runs; "stopping" once Stop was pressed or the recording is finishing. */
export type BarPhase = "live" | "stopping" | "stopped";

/**
 * The bar's phase after a capture lifecycle event. A start event ends "stopped" (the next recording);
 * the start events a running recording repeats while its provider reconnects change nothing.
 */
export function barPhaseAfter(current: BarPhase, event: CaptureLifecycleEvent["type"]): BarPhase {
  switch (event) {
    case "started":
      return current === "stopped" ? "live" : current;
    case "finalizing":
      return current === "stopped" ? current : "stopping";
    case "stopped":
      return "stopped";
  }
}
