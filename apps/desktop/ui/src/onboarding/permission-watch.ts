// One permission as the onboarding shows it: its guidance, asked once per run; its status, asked about
// once a second while it is shown and again a second after "Allow"; and, when it is denied, why (the
// capture error's text that asking for it gives).

import type { Permission, PermissionGuidance, PermissionStatus } from "../bindings";

export interface PermissionView {
  /** null until the first answer. */
  status: PermissionStatus | null;
  /** Why it is denied, as the back end said it; null when not known or not denied. */
  problem: string | null;
  requesting: boolean;
  guidance: PermissionGuidance | null;
}

export interface PermissionWatchDeps {
  check(permission: Permission): Promise<PermissionStatus>;
  request(permission: Permission): Promise<unknown>;
  guidance(permission: Permission): Promise<PermissionGuidance>;
  errorText(reason: unknown): string;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(timer: unknown): void;
}

export const CHECK_EVERY_MS = 1000;

const guidanceOfRun = new Map<Permission, Promise<PermissionGuidance>>();

/** The guidance of `permission`, asked for at most once per run (a refused answer is asked again). */
export function guidanceOnce(permission: Permission, ask: (permission: Permission) => Promise<PermissionGuidance>): Promise<PermissionGuidance> {
  let answer = guidanceOfRun.get(permission);
  if (!answer) {
    answer = ask(permission);
    answer.catch(() => guidanceOfRun.delete(permission));
    guidanceOfRun.set(permission, answer);
  }
  return answer;
}

export class PermissionWatch {
  private view: PermissionView = { status: null, problem: null, requesting: false, guidance: null };
  private timer: unknown = null;
  private stopped = true;

  constructor(
    private readonly permission: Permission,
    private readonly deps: PermissionWatchDeps,
    private readonly onChange: (view: PermissionView) => void,
  ) {}

  start(): void {
    this.stopped = false;
    guidanceOnce(this.permission, this.deps.guidance).then(
      (guidance) => this.set({ guidance }),
      () => undefined,
    );
    void this.check();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
  }

  /** "Allow" and "Try again": asks for the permission, then checks it a second later. */
  async allow(): Promise<void> {
    if (this.view.requesting) return;
    this.set({ requesting: true });
    try {
      await this.deps.request(this.permission);
      this.set({ requesting: false, problem: null });
      this.schedule(CHECK_EVERY_MS);
    } catch (reason) {
      this.set({ requesting: false, status: "denied", problem: this.deps.errorText(reason) });
    }
  }

  private async check(): Promise<void> {
    this.timer = null;
    const started = this.deps.now();
    try {
      const status = await this.deps.check(this.permission);
      if (this.stopped) return;
      const newlyDenied = status === "denied" && this.view.status !== "denied" && !this.view.requesting;
      this.set(status === "denied" ? { status } : { status, problem: null });
      // A check says only "denied"; asking once tells why.
      if (newlyDenied && this.view.problem === null) void this.allow();
    } catch (reason) {
      if (this.stopped) return;
      // The status cannot be told (no audio service set up, say): the permission cannot be used, and
      // the refusal says why.
      this.set({ status: "denied", problem: this.deps.errorText(reason) });
    }
    // A second from the last check's start: a probe that takes a while does not slow the cadence.
    this.schedule(Math.max(0, CHECK_EVERY_MS - (this.deps.now() - started)));
  }

  private schedule(ms: number): void {
    if (this.stopped) return;
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = this.deps.setTimeout(() => void this.check(), ms);
  }

  private set(changes: Partial<PermissionView>): void {
    this.view = { ...this.view, ...changes };
    if (!this.stopped) this.onChange(this.view);
  }
}
