import { describe, expect, it, vi } from "vitest";
import type { SearchHit } from "../bindings";
import { AppLock, NOT_CONFIRMED, UNLOCK_APP_REASON, UNLOCK_NOTE_REASON } from "./app-lock";
import { visibleHits } from "./locked-hits";

function lockWith(answers: (boolean | Error)[], enabled = true) {
  const asked: string[] = [];
  const lock = new AppLock({
    authenticate: vi.fn(async (reason: string) => {
      asked.push(reason);
      const answer = answers.shift();
      if (answer instanceof Error) throw answer;
      return answer ?? false;
    }),
    lockEnabled: () => enabled,
  });
  return { lock, asked };
}

describe("AppLock", () => {
  it("locks when the main window hides, asks when it shows; a refusal keeps the lock until Unlock is confirmed", async () => {
    const { lock, asked } = lockWith([false, new Error("no authority"), true]);
    await lock.mainWindowVisibility(true);
    expect(asked).toEqual([]); // shown while open: nothing to ask

    await lock.mainWindowVisibility(false);
    expect(lock.state.locked).toBe(true);
    await lock.mainWindowVisibility(true);
    expect(asked).toEqual([UNLOCK_APP_REASON]);
    expect(lock.state).toMatchObject({ locked: true, asking: false, problem: NOT_CONFIRMED });

    await lock.unlock();
    expect(lock.state.locked).toBe(true);
    expect(lock.state.problem).toContain("no authority");
    await lock.unlock();
    expect(lock.state).toMatchObject({ locked: false, problem: null });
  });

  it("stays open when the lock is off, and asks once while an unlock is pending", async () => {
    const off = lockWith([], false);
    await off.lock.mainWindowVisibility(false);
    expect(off.lock.state.locked).toBe(false);

    let answer!: (value: boolean) => void;
    const lock = new AppLock({ authenticate: vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve))), lockEnabled: () => true });
    lock.lock();
    const first = lock.unlock();
    void lock.unlock();
    expect(lock.state.asking).toBe(true);
    answer(true);
    await first;
    expect(lock.state.locked).toBe(false);
    expect(vi.mocked(lock["deps"].authenticate)).toHaveBeenCalledOnce();
  });

  it("shows an unlocked note for this run until the app locks; a refused unlock or lock changes nothing", async () => {
    const { lock, asked } = lockWith([true, false, true, false]);
    expect(lock.isNoteShown("a", true)).toBe(false);
    expect(await lock.unlockNote("a")).toBe(true);
    expect(asked).toEqual([UNLOCK_NOTE_REASON]);
    expect(lock.isNoteShown("a", true)).toBe(true);
    expect(lock.isNoteShown("b", true)).toBe(false);
    expect(await lock.unlockNote("b")).toBe(false);
    expect(lock.isNoteShown("b", true)).toBe(false);

    const store = vi.fn(async () => null);
    expect(await lock.changeNoteLock("c", true, store)).toBe(true);
    expect(store).toHaveBeenCalledWith(true);
    expect(await lock.changeNoteLock("c", false, store)).toBe(false);
    expect(store).toHaveBeenCalledOnce();

    lock.lock();
    expect(lock.isNoteShown("a", true)).toBe(false);
    expect(lock.isNoteShown("a", false)).toBe(true);
  });
});

describe("visibleHits", () => {
  const hit = (id: string, titleMatch: boolean, entityType: SearchHit["entityType"] = "session"): SearchHit => ({
    entityType,
    id,
    title: [{ text: "Budget", match: titleMatch }],
    excerpt: [{ text: "the secret figure", match: !titleMatch }],
    score: 1,
    createdAt: "2026-01-01T00:00:00Z",
  });

  it("keeps a locked note's title match without its excerpt and drops its content matches until unlocked", () => {
    const hits = [hit("open", false), hit("locked-title", true), hit("locked-body", false), hit("locked-body", false, "human"), hit("shown", false)];
    const locked = new Set(["locked-title", "locked-body", "shown"]);
    const visible = visibleHits(hits, locked, new Set(["shown"]));
    expect(visible.map((h) => [h.entityType, h.id, h.excerpt.length])).toEqual([
      ["session", "open", 1],
      ["session", "locked-title", 0],
      ["human", "locked-body", 1],
      ["session", "shown", 1],
    ]);
  });
});
