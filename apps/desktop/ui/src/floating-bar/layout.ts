// Where the floating bar's page puts its controls in the window the window manager gave it.

import type { CaptureLifecycleEvent, FloatingBarOverlayLayout } from "../bindings";

/** Below this width the bar is collapsed (the window manager makes it 84 or 108 wide): no title, no status line. */
export const COMPACT_BELOW_PX = 200;
/** The gap between the controls and the window's edges. */
export const EDGE_PX = 4;

export interface BarLayout {
  compact: boolean;
  /** The controls at the bottom and the caption panel above them. */
  upward: boolean;
  /** The controls' left edge, in the window. */
  left: number;
}

/**
 * The controls' centre sits at the window manager's `controlsCenterX` (at the right edge when it gave
 * none), moved as little as needed to keep all of them inside the window.
 */
export function barLayout(
  viewport: { width: number; height: number },
  layout: FloatingBarOverlayLayout | null | undefined,
  controlsWidth: number,
): BarLayout {
  const center = layout ? layout.controlsCenterX : viewport.width - EDGE_PX - controlsWidth / 2;
  const highest = Math.max(EDGE_PX, viewport.width - EDGE_PX - controlsWidth);
  return {
    compact: viewport.width < COMPACT_BELOW_PX,
    upward: layout?.expandsUpward ?? false,
    left: Math.min(highest, Math.max(EDGE_PX, center - controlsWidth / 2)),
  };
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
