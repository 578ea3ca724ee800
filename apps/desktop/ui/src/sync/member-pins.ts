// The member keys this computer has given a workspace key to, by member: the first key seen for a
// member is kept (the `app_settings` row "e2ee_member_key_pins", an object of lower-case user id to
// key), and a later answer of the account's server naming another key for that member is not trusted
// with a workspace key. A server cannot so swap in a key of its own for a member already served.

import { execute, type DbBridge, bridgeDb } from "../data/db";

export const MEMBER_PINS_ID = "e2ee_member_key_pins";

export type MemberPins = Record<string, string>;

export const pinId = (userId: string) => userId.trim().toLowerCase();

export async function readMemberPins(db: DbBridge = bridgeDb): Promise<MemberPins> {
  const [row] = await execute<{ value_json: unknown }>("SELECT value_json FROM app_settings WHERE id = ?", [MEMBER_PINS_ID], db);
  if (typeof row?.value_json !== "string") return {};
  try {
    const value = JSON.parse(row.value_json) as unknown;
    if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
    return Object.fromEntries(Object.entries(value).filter((pair): pair is [string, string] => typeof pair[1] === "string"));
  } catch {
    return {};
  }
}

/** Adds `keys` (user id to key) to the pins; a member pinned already keeps its first key. */
export async function pinMemberKeys(keys: MemberPins, db: DbBridge = bridgeDb): Promise<void> {
  const pins = await readMemberPins(db);
  for (const [userId, key] of Object.entries(keys)) pins[pinId(userId)] ??= key;
  await execute(
    "INSERT INTO main.app_settings (id, value_json) VALUES (?, ?) " +
      "ON CONFLICT (id) DO UPDATE SET value_json = excluded.value_json, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
    [MEMBER_PINS_ID, JSON.stringify(pins)],
    db,
  );
}
