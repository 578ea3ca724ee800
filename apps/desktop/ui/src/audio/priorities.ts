// Audio devices in the user's order of preference: the saved priorities first (a device that is not
// connected now keeps its place, so it comes first again when it is back), then the connected devices
// the saved order does not know yet, as the system lists them.

import type { AudioDevice } from "../bindings";

export interface PriorityEntry {
  id: string;
  name: string;
  connected: boolean;
  isDefault: boolean;
}

export function priorityList(devices: AudioDevice[], priorities: string[]): PriorityEntry[] {
  const byId = new Map(devices.map((device) => [device.id, device]));
  const entry = (id: string): PriorityEntry => {
    const device = byId.get(id);
    return { id, name: device?.name ?? id, connected: device !== undefined, isDefault: device?.is_default ?? false };
  };
  const saved = [...new Set(priorities)];
  const known = new Set(saved);
  return [...saved.map(entry), ...devices.filter((device) => !known.has(device.id)).map((device) => entry(device.id))];
}

/** The list with the entry at `from` moved to `to` (clamped to the list); the same list when nothing moves. */
export function moveEntry<T>(list: T[], from: number, to: number): T[] {
  const target = Math.max(0, Math.min(list.length - 1, to));
  if (from < 0 || from >= list.length || from === target) return list;
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(target, 0, moved!);
  return next;
}

/** The move a key asks for on a focused entry: Alt+Up/Down one place, Alt+Home/End to either end. */
export function keyMove(key: string, altKey: boolean, index: number, length: number): number | null {
  if (!altKey) return null;
  switch (key) {
    case "ArrowUp":
      return index - 1;
    case "ArrowDown":
      return index + 1;
    case "Home":
      return 0;
    case "End":
      return length - 1;
    default:
      return null;
  }
}
