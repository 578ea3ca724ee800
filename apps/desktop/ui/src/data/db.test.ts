import { describe, expect, it } from "vitest";
import type { Channel } from "../bridge";
import { subscribeLive, type DbBridge, type LiveQueryState, type QueryEvent } from "./db";

/** A bridge whose subscribe answers when the test says so; records unsubscribes. */
function fakeBridge() {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let deliver: (event: QueryEvent) => void = () => {};
  let register: (value: { id: string }) => void = () => {};
  let refuse: (error: unknown) => void = () => {};
  const db: DbBridge = {
    channel: (onMessage) => {
      deliver = onMessage;
      return { channel: true } as unknown as Channel<unknown>;
    },
    subscribe: (sql, params, onEvent) => {
      calls.push({ cmd: "plugin:db|subscribe", args: { sql, params, onEvent } });
      return new Promise((resolve, reject) => {
        register = resolve;
        refuse = reject;
      });
    },
    unsubscribe: async (subscriptionId) => {
      calls.push({ cmd: "plugin:db|unsubscribe", args: { subscriptionId } });
      return null;
    },
    execute: async () => [],
    executeTransaction: async () => [],
  };
  return { db, calls, deliver: (e: QueryEvent) => deliver(e), register: (id: string) => register({ id }), refuse: (e: unknown) => refuse(e) };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const unsubscribes = (calls: { cmd: string; args: Record<string, unknown> }[]) =>
  calls.filter((call) => call.cmd === "plugin:db|unsubscribe").map((call) => call.args.subscriptionId);

describe("live query lifecycle", () => {
  it("subscribes with the SQL, parameters and a channel, passes results and errors on, and unsubscribes once", async () => {
    const fake = fakeBridge();
    const states: LiveQueryState<{ n: number }>[] = [];
    const end = subscribeLive<{ n: number }>("SELECT ?", [1], (s) => states.push(s), fake.db);
    expect(fake.calls[0]).toEqual({ cmd: "plugin:db|subscribe", args: { sql: "SELECT ?", params: [1], onEvent: { channel: true } } });
    fake.register("sub-1");
    fake.deliver({ event: "result", data: [{ n: 1 }] });
    fake.deliver({ event: "error", data: "no such table: x" });
    await flush();
    expect(states).toEqual([
      { status: "ready", rows: [{ n: 1 }] },
      { status: "error", message: "no such table: x" },
    ]);
    end();
    end();
    expect(unsubscribes(fake.calls)).toEqual(["sub-1"]);
    fake.deliver({ event: "result", data: [] });
    expect(states).toHaveLength(2);
  });

  it("ended before the registration arrives: unsubscribes when it does, and passes nothing on", async () => {
    const fake = fakeBridge();
    const states: unknown[] = [];
    const end = subscribeLive("SELECT 1", [], (s) => states.push(s), fake.db);
    end();
    expect(unsubscribes(fake.calls)).toEqual([]);
    fake.deliver({ event: "result", data: [] });
    fake.register("late");
    await flush();
    expect(unsubscribes(fake.calls)).toEqual(["late"]);
    expect(states).toEqual([]);
  });

  it("a refused subscription reads as an error", async () => {
    const fake = fakeBridge();
    const states: unknown[] = [];
    subscribeLive("SELEC", [], (s) => states.push(s), fake.db);
    fake.refuse("near \"SELEC\": syntax error");
    await flush();
    expect(states).toEqual([{ status: "error", message: 'near "SELEC": syntax error' }]);
  });
});
