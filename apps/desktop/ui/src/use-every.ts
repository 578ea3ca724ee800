import { useEffect } from "react";

/**
 * Runs `work` now and every `ms` while the component is shown and the window is not hidden. A tick
 * while the last run is still under way is skipped: a slow server must not collect one open request
 * per tick until the window's requests run out.
 */
export function useEvery(ms: number, work: () => Promise<unknown>, active: boolean) {
  useEffect(() => {
    if (!active) return;
    let running = false;
    const tick = () => {
      if (running || window.document.visibilityState === "hidden") return;
      running = true;
      void work().finally(() => {
        running = false;
      });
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
