import { useEffect } from "react";

/** Runs `work` now and every `ms` while the component is shown and the window is not hidden. */
export function useEvery(ms: number, work: () => void, active: boolean) {
  useEffect(() => {
    if (!active) return;
    const tick = () => {
      if (window.document.visibilityState !== "hidden") work();
    };
    tick();
    const timer = setInterval(tick, ms);
    window.document.addEventListener("visibilitychange", tick);
    return () => {
      clearInterval(timer);
      window.document.removeEventListener("visibilitychange", tick);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ms, active]);
}
