// The sentence the latest invite answer left for the user, shown above the main window's page until
// dismissed.

import { useSyncExternalStore } from "react";

let current: string | null = null;
const listeners = new Set<() => void>();

export function tellInviteNotice(sentence: string | null): void {
  current = sentence;
  listeners.forEach((listener) => listener());
}

export function useInviteNotice(): string | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => current,
  );
}
