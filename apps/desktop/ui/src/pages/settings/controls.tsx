// The controls every Settings section is made of: labelled fields and switches, and the sentence
// under the field whose latest save it tells.

import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { failedStepText, userErrorText } from "../../command-errors";

export function errorText(error: unknown): string {
  return typeof error === "string" || error instanceof Error ? userErrorText(error) : "unknown error";
}

export type Notice = { kind: "ok" | "error"; text: string } | null;

/** What became of the latest save of a tab, told next to the field it changed. */
type FieldNotice = { field: string; notice: Notice } | null;
/**
 * Tells the outcome of `work` under `field` (`done` may say it from what the work gave), and `waiting`
 * meanwhile when given; the promise it gives settles when that is told, never rejecting.
 */
export type Run = <T>(field: string, work: Promise<T>, done: string | ((value: T) => string), failed: string, waiting?: string) => Promise<void>;

/** What a provider's address field says while the back end waits for the user's answer. */
export const WAITING_FOR_CONFIRMATION = "Waiting for your confirmation…";

export function useNotice(): [(field: string) => Notice, Run] {
  const [current, setCurrent] = useState<FieldNotice>(null);
  const run: Run = (field, work, done, failed, waiting) => {
    setCurrent(waiting === undefined ? null : { field, notice: { kind: "ok", text: waiting } });
    return work.then(
      (value) => setCurrent({ field, notice: { kind: "ok", text: typeof done === "string" ? done : done(value) } }),
      (error: unknown) => setCurrent({ field, notice: { kind: "error", text: failedStepText(failed, error, undefined, errorText) } }),
    );
  };
  return [(field) => (current?.field === field ? current.notice : null), run];
}

/**
 * The sentence under a field. With `reveal` (a notice that answers the user's press, such as a key's
 * save), a new sentence is scrolled into view where the box or window would cut it.
 */
export function NoticeLine({ notice, reveal = false }: { notice: Notice; reveal?: boolean }) {
  const line = useRef<HTMLParagraphElement>(null);
  const text = notice?.text ?? "";
  useEffect(() => {
    if (reveal && text !== "") line.current?.scrollIntoView({ block: "nearest" });
  }, [reveal, text]);
  return (
    <p ref={line} className={notice?.kind === "error" ? "notice error-text" : "notice muted"} role={notice?.kind === "error" ? "alert" : "status"}>
      {notice?.text ?? ""}
    </p>
  );
}

export function Field({ label, hint, notice, children }: { label: string; hint?: string; notice?: Notice; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      {children(id)}
      {hint && <p className="hint">{hint}</p>}
      {notice && <NoticeLine notice={notice} />}
    </div>
  );
}

/** A switch; while the change it started is under way (`onChange` gave a promise), it shows the new state. */
export function Toggle({ label, hint, checked, notice, disabled, onChange }: { label: string; hint?: string; checked: boolean; notice?: Notice; disabled?: boolean; onChange: (value: boolean) => void | Promise<unknown> }) {
  const id = useId();
  const [pending, setPending] = useState<boolean | null>(null);
  return (
    <div className="field toggle-field">
      <input
        id={id}
        type="checkbox"
        role="switch"
        checked={pending ?? checked}
        disabled={disabled}
        onChange={(event) => {
          const value = event.target.checked;
          const work = onChange(value);
          if (!work) return;
          setPending(value);
          void work.finally(() => setPending(null));
        }}
      />
      <div>
        <label htmlFor={id}>{label}</label>
        {hint && <p className="hint">{hint}</p>}
        {notice && <NoticeLine notice={notice} />}
      </div>
    </div>
  );
}
