// The app lock and the notes unlocked for this run. With "Lock Brevanto when its window is hidden"
// on, hiding the main window locks every window at once; showing it again asks the system to confirm
// the user ("unlock Brevanto"), and a refusal keeps the lock with "Unlock" to try again. A locked note
// shows its title only until it is unlocked; an unlock lasts until the app locks or restarts.

export const UNLOCK_APP_REASON = "unlock Brevanto";
export const CHANGE_LOCK_REASON = "change the app lock";
export const UNLOCK_NOTE_REASON = "unlock this note";
export const LOCK_NOTE_REASON = "lock this note";
export const REMOVE_NOTE_LOCK_REASON = "remove this note's lock";

export const NOT_CONFIRMED = "Brevanto could not confirm it is you.";

export interface LockDeps {
  authenticate(reason: string): Promise<boolean>;
  /** `general.lock_app` as the settings hold it now. */
  lockEnabled(): boolean;
}

export interface LockView {
  locked: boolean;
  /** An unlock is being asked of the system. */
  asking: boolean;
  /** Why the last unlock did not open the app. */
  problem: string | null;
  /** Locked notes shown in this run. */
  unlockedNotes: ReadonlySet<string>;
}

function messageOf(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return "unknown error";
}

export class AppLock {
  private view: LockView = { locked: false, asking: false, problem: null, unlockedNotes: new Set() };
  private readonly listeners = new Set<() => void>();

  constructor(private readonly deps: LockDeps) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get state(): LockView {
    return this.view;
  }

  private set(changes: Partial<LockView>): void {
    this.view = { ...this.view, ...changes };
    for (const listener of this.listeners) listener();
  }

  /** The window manager showed or hid the main window. */
  mainWindowVisibility(visible: boolean): Promise<void> {
    if (!visible) {
      if (this.deps.lockEnabled()) this.lock();
      return Promise.resolve();
    }
    return this.view.locked ? this.unlock() : Promise.resolve();
  }

  /** Hides everything at once; the notes unlocked so far are locked again. */
  lock(): void {
    this.set({ locked: true, problem: null, unlockedNotes: new Set() });
  }

  /** Asks the system; only a confirmation opens the app. */
  async unlock(): Promise<void> {
    if (!this.view.locked || this.view.asking) return;
    this.set({ asking: true, problem: null });
    try {
      const confirmed = await this.deps.authenticate(UNLOCK_APP_REASON);
      this.set(confirmed ? { locked: false, asking: false } : { asking: false, problem: NOT_CONFIRMED });
    } catch (reason) {
      this.set({ asking: false, problem: `Brevanto could not ask the system to confirm it is you: ${messageOf(reason)}.` });
    }
  }

  isNoteShown(sessionId: string, locked: boolean): boolean {
    return !locked || this.view.unlockedNotes.has(sessionId);
  }

  /** Shows a locked note for this run, once the system confirmed the user; false when it did not. */
  async unlockNote(sessionId: string): Promise<boolean> {
    if (!(await this.deps.authenticate(UNLOCK_NOTE_REASON))) return false;
    this.set({ unlockedNotes: new Set([...this.view.unlockedNotes, sessionId]) });
    return true;
  }

  /** Hides a note shown in this run again (nothing to confirm). */
  hideNote(sessionId: string): void {
    const unlockedNotes = new Set(this.view.unlockedNotes);
    unlockedNotes.delete(sessionId);
    this.set({ unlockedNotes });
  }

  /** Confirms the user for a change of a note's lock: `store` writes it. False when not confirmed. */
  async changeNoteLock(sessionId: string, locked: boolean, store: (locked: boolean) => Promise<unknown>): Promise<boolean> {
    if (!(await this.deps.authenticate(locked ? LOCK_NOTE_REASON : REMOVE_NOTE_LOCK_REASON))) return false;
    await store(locked);
    if (locked) this.hideNote(sessionId);
    return true;
  }
}
