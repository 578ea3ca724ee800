// A labelled bar from 0 to 1; without a value it says the work is under way without a figure.

export function ProgressBar({ value, label }: { value: number | null; label: string }) {
  const percent = value === null ? null : Math.round(Math.min(1, Math.max(0, value)) * 100);
  return (
    <div
      className={percent === null ? "progress-bar indeterminate" : "progress-bar"}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent ?? undefined}
    >
      <div className="progress-bar-fill" style={{ transform: `scaleX(${percent === null ? 0.3 : percent / 100})` }} />
    </div>
  );
}
