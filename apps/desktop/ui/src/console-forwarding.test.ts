import { describe, expect, it } from "vitest";
import { installConsoleForwarding } from "./console-forwarding";

function fakeConsole() {
  const shown: Array<[string, unknown[]]> = [];
  const make = (name: string) => (...args: unknown[]) => void shown.push([name, args]);
  const target = {
    log: make("log"), debug: make("debug"), info: make("info"), warn: make("warn"), error: make("error"),
    trace: make("trace"), table: make("table"),
  };
  return { target, shown };
}

describe("installConsoleForwarding", () => {
  it("shows each call and forwards it with its level", () => {
    const { target, shown } = fakeConsole();
    const sent: Array<[string, Record<string, unknown>]> = [];
    installConsoleForwarding((cmd, args) => (sent.push([cmd, args]), Promise.resolve(null)), target);

    target.log();
    target.warn("[rezavoviv] sync failed", { code: 1 });
    target.debug("d");
    target.info("i");
    target.error("e", new TypeError("bad value"));
    target.trace("not forwarded");
    target.table([1]);

    expect(shown.map(([name]) => name)).toEqual(["log", "warn", "debug", "info", "error", "trace", "table"]);
    expect(sent).toEqual([
      ["plugin:tracing|do_log", { level: "INFO", data: [] }],
      ["plugin:tracing|do_log", { level: "WARN", data: ["[rezavoviv] sync failed", { code: 1 }] }],
      ["plugin:tracing|do_log", { level: "DEBUG", data: ["d"] }],
      ["plugin:tracing|do_log", { level: "INFO", data: ["i"] }],
      ["plugin:tracing|do_log", { level: "ERROR", data: ["e", "TypeError: bad value"] }],
    ]);
  });

  it("ignores failed forwards and installs only once", async () => {
    const { target, shown } = fakeConsole();
    let calls = 0;
    const failing = () => {
      calls++;
      return Promise.reject(new Error("bridge closed"));
    };
    installConsoleForwarding(failing, target);
    installConsoleForwarding(failing, target);
    target.error("boom");
    await Promise.resolve();
    expect(calls).toBe(1);
    expect(shown).toEqual([["error", ["boom"]]]);
  });
});
