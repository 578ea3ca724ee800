// Progress arrives once per received piece of a download, often many times a frame: the screen takes
// the latest value once per frame.

type Schedule = (paint: () => void) => unknown;

/** A function that hands `apply` the latest value it was given, at most once per scheduled frame. */
export function coalescePerFrame<T>(apply: (value: T) => void, schedule: Schedule = requestAnimationFrame): (value: T) => void {
  let latest: { value: T } | null = null;
  return (value: T) => {
    const pending = latest !== null;
    latest = { value };
    if (pending) return;
    schedule(() => {
      const current = latest;
      latest = null;
      if (current) apply(current.value);
    });
  };
}
