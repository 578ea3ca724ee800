// The floating bar's parts declared to the overlay plugin as named rectangles of its window ("controls",
// and "captions" while that panel is open), each sent again only when it moved or changed size, and
// removed when the part goes (the bar hidden, the panel closed).

import type { OverlayBound } from "../bindings";

export interface OverlayRectsDeps {
  set(name: string, bounds: OverlayBound): Promise<unknown>;
  remove(name: string): Promise<unknown>;
  warn(message: string, reason: unknown): void;
}

const same = (a: OverlayBound, b: OverlayBound) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

export class OverlayRects {
  private readonly declared = new Map<string, OverlayBound>();

  constructor(private readonly deps: OverlayRectsDeps) {}

  /** Declares `name` at `bounds`, or removes it when `bounds` is null. */
  update(name: string, bounds: OverlayBound | null): void {
    const before = this.declared.get(name);
    if (bounds === null) {
      if (!before) return;
      this.declared.delete(name);
      this.deps.remove(name).catch((reason: unknown) => this.deps.warn(`The bar's "${name}" area was not removed`, reason));
      return;
    }
    if (before && same(before, bounds)) return;
    this.declared.set(name, bounds);
    this.deps.set(name, bounds).catch((reason: unknown) => {
      // Not declared after all: the next update sends it again.
      if (this.declared.get(name) === bounds) this.declared.delete(name);
      this.deps.warn(`The bar's "${name}" area was not declared`, reason);
    });
  }

  /** Removes every declared rectangle. */
  clear(): void {
    for (const name of [...this.declared.keys()]) this.update(name, null);
  }
}

/** An element's box in the window, rounded to whole pixels. */
export function boundsOf(element: Element | null): OverlayBound | null {
  if (!element) return null;
  const box = element.getBoundingClientRect();
  return { x: Math.round(box.left), y: Math.round(box.top), width: Math.round(box.width), height: Math.round(box.height) };
}
