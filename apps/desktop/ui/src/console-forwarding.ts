// Copies the page's console calls into the back end's log: each call of console.log, debug, info,
// warn and error still reaches the developer tools, and is also sent to "plugin:tracing|do_log"
// with its level and arguments (an Error as its name and message), without waiting for the answer.
// Other console methods are left alone. Imported once by the front end's entry module (no inline
// script: the pages run under a Content-Security-Policy without it).

export type ConsoleLevel = "TRACE" | "DEBUG" | "INFO" | "WARN" | "ERROR";

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
type ConsoleLike = Pick<Console, "log" | "debug" | "info" | "warn" | "error">;

const FORWARDED: ReadonlyArray<[keyof ConsoleLike, ConsoleLevel]> = [
  ["log", "INFO"],
  ["debug", "DEBUG"],
  ["info", "INFO"],
  ["warn", "WARN"],
  ["error", "ERROR"],
];

const installed = new WeakSet<object>();

// An Error would reach the bridge as "{}": send its name and message instead.
function loggable(value: unknown): unknown {
  return value instanceof Error ? `${value.name}: ${value.message}` : value;
}

export function installConsoleForwarding(invoke: Invoke, target: ConsoleLike = console): void {
  if (installed.has(target)) return;
  installed.add(target);
  for (const [method, level] of FORWARDED) {
    const original = target[method].bind(target);
    target[method] = (...data: unknown[]): void => {
      original(...data);
      try {
        // A failed forward (an argument that cannot be serialised, a closed bridge) is not reported:
        // reporting it through the console would feed itself.
        invoke("plugin:tracing|do_log", { level, data: data.map(loggable) }).catch(() => undefined);
      } catch {
        // as above
      }
    };
  }
}
