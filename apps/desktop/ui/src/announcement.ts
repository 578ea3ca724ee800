// A happening of the window that others follow: listeners are called in turn, one that throws is
// logged and the others still run.

export interface Announcement<T> {
  /** Calls `listener` at each announcement; gives the function that stops it. */
  on: (listener: (value: T) => void) => () => void;
  announce: (value: T) => void;
}

export function announcement<T>(failure: string): Announcement<T> {
  const listeners = new Set<(value: T) => void>();
  return {
    on: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    announce: (value) => {
      for (const listener of listeners) {
        try {
          listener(value);
        } catch (error) {
          console.warn(failure, error);
        }
      }
    },
  };
}
