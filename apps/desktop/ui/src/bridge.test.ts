import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  assetFileUrl,
  Bridge,
  BridgeConnectionError,
  Channel,
  MAX_RECONNECT_DELAY_MS,
  NO_TOKEN_ERROR,
  connectionLostError,
  detectTransport,
  type PageGlobals,
  type TransportSink,
} from "./bridge";
import { memoryStorage } from "./test-storage";

interface SentInvoke {
  type: string;
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

/** A transport the test drives by hand: opens, drops and answers like the back end would. */
class FakeTransport {
  sink!: TransportSink;
  sent: SentInvoke[] = [];
  start(sink: TransportSink) {
    this.sink = sink;
  }
  open() {
    this.sink.opened((text) => this.sent.push(JSON.parse(text) as SentInvoke));
  }
  deliver(message: unknown) {
    this.sink.received(JSON.stringify(message));
  }
}

function connectedBridge() {
  const transport = new FakeTransport();
  const bridge = new Bridge(transport);
  transport.open();
  return { transport, bridge };
}

/** Settles `promise` into a value the test can compare. */
function outcome(promise: Promise<unknown>) {
  return promise.then(
    (value) => ({ resolved: value }),
    (error: unknown) => ({ rejected: error }),
  );
}

/** A rejection by the bridge itself, told apart from the back end's own rejections by its type. */
function connectionFailure(message: string) {
  return { rejected: expect.toSatisfy((e) => e instanceof BridgeConnectionError && e.message === message) };
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("invoke", () => {
  it("sends one invoke message per call and settles each call with its own answer", async () => {
    const { transport, bridge } = connectedBridge();
    const first = outcome(bridge.invoke("plugin:db|execute", { sql: "select 1" }));
    const second = outcome(bridge.invoke("get_env"));

    const [a, b] = transport.sent;
    expect(a).toEqual({ type: "invoke", id: a!.id, cmd: "plugin:db|execute", args: { sql: "select 1" } });
    expect(b).toEqual({ type: "invoke", id: b!.id, cmd: "get_env", args: {} });
    expect(a!.id).toBeGreaterThan(0);
    expect(b!.id).not.toBe(a!.id);

    // Answers in the other order, and a second answer for a settled call is ignored.
    transport.deliver({ type: "reject", id: b!.id, error: "Command get_env not allowed by ACL" });
    transport.deliver({ type: "resolve", id: a!.id, value: [{ n: 1 }] });
    transport.deliver({ type: "reject", id: a!.id, error: "late" });

    expect(await first).toEqual({ resolved: [{ n: 1 }] });
    expect(await second).toEqual({ rejected: "Command get_env not allowed by ACL" });
  });

  it("holds calls made before the connection opens and sends them in order once it does", async () => {
    const transport = new FakeTransport();
    const bridge = new Bridge(transport);
    const call = outcome(bridge.invoke("first"));
    void bridge.invoke("second");
    transport.sink.closed("a connection attempt failed"); // nothing was sent: nothing is lost
    expect(transport.sent).toEqual([]);

    transport.open();
    expect(transport.sent.map((m) => m.cmd)).toEqual(["first", "second"]);
    transport.deliver({ type: "resolve", id: transport.sent[0]!.id, value: null });
    expect(await call).toEqual({ resolved: null });
  });

  it("rejects the calls of a dropped connection and sends later calls on the next one", async () => {
    const { transport, bridge } = connectedBridge();
    const lost = outcome(bridge.invoke("plugin:audio|start"));
    transport.sink.closed("WebSocket closed with code 1006");
    const later = outcome(bridge.invoke("get_env", { key: "HOME" }));

    expect(await lost).toEqual(
      connectionFailure(connectionLostError("plugin:audio|start", "WebSocket closed with code 1006").message),
    );
    expect(transport.sent).toHaveLength(1);

    transport.open();
    const resent = transport.sent[1]!;
    expect(resent.cmd).toBe("get_env");
    transport.deliver({ type: "resolve", id: resent.id, value: "/root" });
    expect(await later).toEqual({ resolved: "/root" });
  });

  it("rejects waiting and later calls with the reason when the transport can never connect", async () => {
    const transport = new FakeTransport();
    const bridge = new Bridge(transport);
    const waiting = outcome(bridge.invoke("a"));
    transport.sink.failed("no way through");
    expect(await waiting).toEqual(connectionFailure("no way through"));
    expect(await outcome(bridge.invoke("b"))).toEqual(connectionFailure("no way through"));
  });

  it("rejects a call whose arguments cannot be written as JSON, without sending it", async () => {
    const { transport, bridge } = connectedBridge();
    expect(await outcome(bridge.invoke("x", { n: 1n }))).toHaveProperty("rejected");
    expect(transport.sent).toEqual([]);
  });

  it.each([
    ["text that is not JSON", "{oops"],
    ["a JSON array", "[]"],
    ["an answer without id", '{"type":"resolve","value":1}'],
    ["an unknown type", '{"type":"ping"}'],
    ["a channel message without index", '{"type":"channel","channel":1,"message":1}'],
  ])("ignores %s and keeps working", async (_, text) => {
    const { transport, bridge } = connectedBridge();
    const call = outcome(bridge.invoke("x"));
    transport.sink.received(text);
    expect(console.error).toHaveBeenCalled();
    transport.deliver({ type: "resolve", id: transport.sent[0]!.id, value: 7 });
    expect(await call).toEqual({ resolved: 7 });
  });
});

describe("listen", () => {
  it("hands each event to the listeners of its name until they unlisten", () => {
    const { transport, bridge } = connectedBridge();
    const seen: unknown[] = [];
    const record = (e: unknown) => seen.push(e);
    const unlistenFirst = bridge.listen("app-exit-requested", record);
    bridge.listen("app-exit-requested", record); // the same function twice: two registrations
    bridge.listen("plugin:audio:level", () => seen.push("wrong event"));

    transport.deliver({ type: "event", event: "app-exit-requested", payload: null });
    expect(seen).toEqual([
      { event: "app-exit-requested", payload: null },
      { event: "app-exit-requested", payload: null },
    ]);

    unlistenFirst();
    unlistenFirst();
    transport.deliver({ type: "event", event: "app-exit-requested", payload: { n: 2 } });
    expect(seen).toHaveLength(3);
    expect(seen[2]).toEqual({ event: "app-exit-requested", payload: { n: 2 } });
  });

  it("keeps calling the other listeners when one throws", () => {
    const { transport, bridge } = connectedBridge();
    const seen: unknown[] = [];
    bridge.listen("tick", () => {
      throw new Error("broken listener");
    });
    bridge.listen("tick", (e) => seen.push(e.payload));
    transport.deliver({ type: "event", event: "tick", payload: 1 });
    expect(seen).toEqual([1]);
  });
});

describe("Channel", () => {
  it("is passed as a channel reference and delivers its messages in index order", () => {
    const { transport, bridge } = connectedBridge();
    const rows: unknown[] = [];
    const other: unknown[] = [];
    const channel = new Channel<string>((m) => rows.push(m), bridge);
    const otherChannel = new Channel<string>((m) => other.push(m), bridge);
    expect(otherChannel.id).not.toBe(channel.id);

    void bridge.invoke("plugin:db|subscribe", { onEvent: channel });
    expect(transport.sent[0]!.args).toEqual({ onEvent: `__CHANNEL__:${channel.id}` });

    for (const [index, message] of [
      [2, "c"],
      [0, "a"],
      [0, "a again"],
      [3, "d"],
      [1, "b"],
    ] as const) {
      transport.deliver({ type: "channel", channel: channel.id, index, message });
    }
    transport.deliver({ type: "channel", channel: otherChannel.id, index: 0, message: "x" });
    expect(rows).toEqual(["a", "b", "c", "d"]);
    expect(other).toEqual(["x"]);
  });

  it("keeps delivering after its handler throws", () => {
    const { transport, bridge } = connectedBridge();
    const rows: number[] = [];
    const channel = new Channel<number>((m) => {
      if (m === 0) throw new Error("bad row");
      rows.push(m);
    }, bridge);
    transport.deliver({ type: "channel", channel: channel.id, index: 1, message: 1 });
    transport.deliver({ type: "channel", channel: channel.id, index: 0, message: 0 });
    expect(rows).toEqual([1]);
  });
});

describe("desktop transport", () => {
  it("posts to the script message handler and takes messages through receive, as text or as a value", async () => {
    const posted: string[] = [];
    const injected: NonNullable<PageGlobals["__BREVANTO_BRIDGE__"]> = { transport: "webkit", label: "composer" };
    const page = {
      __BREVANTO_BRIDGE__: injected,
      webkit: { messageHandlers: { brevanto: { postMessage: (text: string) => posted.push(text) } } },
      location: { href: "brevanto://localhost/app/composer" },
    } as unknown as PageGlobals;
    const bridge = new Bridge(detectTransport(page));

    const first = bridge.invoke("show_devtool");
    const second = bridge.invoke("is_app_store_build");
    const [a, b] = posted.map((text) => JSON.parse(text) as SentInvoke);
    expect(a!.cmd).toBe("show_devtool");
    injected.receive!(JSON.stringify({ type: "resolve", id: a!.id, value: false }));
    injected.receive!({ type: "resolve", id: b!.id, value: true });
    expect([await first, await second]).toEqual([false, true]);
  });
});

/** A WebSocket stand-in that records every socket the transport opens. */
class FakeSocket {
  static opened: FakeSocket[] = [];
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: { code: number; reason: string }) => void) | null = null;
  sent: string[] = [];
  constructor(readonly url: string) {
    FakeSocket.opened.push(this);
  }
  send(text: string) {
    this.sent.push(text);
  }
  accept() {
    this.onopen?.({});
  }
  drop(code = 1006) {
    this.onclose?.({ code, reason: "" });
  }
  answer(value: unknown) {
    const { id } = JSON.parse(this.sent.at(-1)!) as SentInvoke;
    this.onmessage?.({ data: JSON.stringify({ type: "resolve", id, value }) });
  }
}


function headlessPage(href: string, storage = memoryStorage()): PageGlobals {
  return {
    location: { href },
    sessionStorage: storage,
    WebSocket: FakeSocket,
    setTimeout: (callback: () => void, ms: number) => setTimeout(callback, ms),
  };
}

describe("headless transport", () => {
  beforeEach(() => {
    FakeSocket.opened = [];
    vi.useFakeTimers();
  });

  it("opens the bridge socket of the page's own server with the token and label of the address", () => {
    new Bridge(detectTransport(headlessPage("http://127.0.0.1:4312/app?token=ab12&label=note-a%20b")));
    expect(FakeSocket.opened.map((s) => s.url)).toEqual([
      "ws://127.0.0.1:4312/bridge?token=ab12&label=note-a%20b",
    ]);
  });

  it.each([
    {
      name: "a reload without the query uses the token kept for the tab",
      href: "http://localhost:9000/app/composer",
      stored: { "brevanto.bridge.token": "kept", "brevanto.bridge.label": "composer" },
      url: "ws://localhost:9000/bridge?token=kept&label=composer",
    },
    {
      name: "a new token in the address wins, and its label defaults to main",
      href: "http://localhost:9000/app?token=fresh",
      stored: { "brevanto.bridge.token": "kept", "brevanto.bridge.label": "composer" },
      url: "ws://localhost:9000/bridge?token=fresh&label=main",
    },
  ])("$name", ({ href, stored, url }) => {
    const storage = memoryStorage(stored);
    new Bridge(detectTransport(headlessPage(href, storage)));
    expect(FakeSocket.opened.map((s) => s.url)).toEqual([url]);
    expect(storage.getItem("brevanto.bridge.token")).toBe(new URL(url).searchParams.get("token"));
  });

  it("does not connect without a token and rejects calls with a clear error", async () => {
    const bridge = new Bridge(detectTransport(headlessPage("http://127.0.0.1:4312/app")));
    expect(FakeSocket.opened).toEqual([]);
    expect(await outcome(bridge.invoke("x"))).toEqual(connectionFailure(NO_TOKEN_ERROR));
  });

  it("rejects the calls of a dropped socket, reconnects, and answers later calls on the new socket", async () => {
    const bridge = new Bridge(detectTransport(headlessPage("http://127.0.0.1:4312/app?token=t")));
    FakeSocket.opened[0]!.accept();
    const lost = outcome(bridge.invoke("plugin:db|execute"));
    FakeSocket.opened[0]!.drop(1006);
    expect(await lost).toEqual(
      connectionFailure(connectionLostError("plugin:db|execute", "WebSocket closed with code 1006").message),
    );

    const later = outcome(bridge.invoke("get_env", { key: "HOME" }));
    expect(FakeSocket.opened).toHaveLength(1); // no reconnection without a pause
    await vi.advanceTimersByTimeAsync(MAX_RECONNECT_DELAY_MS);
    expect(FakeSocket.opened).toHaveLength(2);
    const socket = FakeSocket.opened[1]!;
    socket.accept();
    expect(JSON.parse(socket.sent[0]!)).toMatchObject({ cmd: "get_env", args: { key: "HOME" } });
    socket.answer("/root");
    expect(await later).toEqual({ resolved: "/root" });
  });

  it("keeps retrying a refused socket with pauses that never exceed the limit", async () => {
    new Bridge(detectTransport(headlessPage("http://127.0.0.1:4312/app?token=t")));
    for (let attempt = 1; attempt <= 12; attempt++) {
      FakeSocket.opened.at(-1)!.drop(1006);
      await vi.advanceTimersByTimeAsync(MAX_RECONNECT_DELAY_MS);
      expect(FakeSocket.opened).toHaveLength(attempt + 1);
    }
  });
});

describe("connection state", () => {
  it("follows the transport: opened, dropped, refused attempts, a failed send and the next answer", async () => {
    const transport = new FakeTransport();
    const bridge = new Bridge(transport);
    const seen: string[] = [];
    bridge.onStateChange((state) => seen.push(state));
    expect(bridge.state).toBe("connecting");

    transport.open();
    transport.sink.closed("WebSocket closed with code 1006");
    transport.sink.closed("could not connect"); // a refused attempt: no second notice
    expect(bridge.state).toBe("disconnected");
    transport.open();

    // A send that throws is a call the back end never got: disconnected until it answers again.
    let refuse = true;
    transport.sink.opened((text) => {
      if (refuse) throw new Error("gone");
      transport.sent.push(JSON.parse(text) as SentInvoke);
    });
    expect(await outcome(bridge.invoke("x"))).toHaveProperty("rejected");
    expect(bridge.state).toBe("disconnected");
    refuse = false;
    const answered = outcome(bridge.invoke("y"));
    expect(bridge.state).toBe("disconnected"); // sent, not answered yet
    transport.deliver({ type: "resolve", id: transport.sent.at(-1)!.id, value: 1 });
    expect(await answered).toEqual({ resolved: 1 });

    expect(seen).toEqual(["connected", "disconnected", "connected", "disconnected", "connected"]);
  });

  it("stays failed when the transport can never connect, and stops telling a listener that unsubscribed", () => {
    const transport = new FakeTransport();
    const bridge = new Bridge(transport);
    const seen: string[] = [];
    const unsubscribe = bridge.onStateChange((state) => seen.push(state));
    transport.sink.failed("no way through");
    transport.sink.closed("later");
    expect(bridge.state).toBe("failed");
    unsubscribe();
    transport.sink.failed("again");
    expect(seen).toEqual(["failed"]);
  });
});

describe("assetFileUrl", () => {
  const path = "/home/a b/vault/sessions/x/audio.mp3";
  it("uses the web view's asset scheme on the desktop", () => {
    const page = { __BREVANTO_BRIDGE__: { transport: "webkit" }, location: { href: "brevanto://localhost/app" } };
    expect(assetFileUrl(path, page as never)).toBe("brevanto-asset://localhost/%2Fhome%2Fa%20b%2Fvault%2Fsessions%2Fx%2Faudio.mp3");
  });
  it("uses the headless server's route with the window's token", () => {
    const page = { location: { href: "http://127.0.0.1:4100/app?token=t%26k&label=note-1" } };
    expect(assetFileUrl(path, page as never)).toBe(
      "http://127.0.0.1:4100/asset/%2Fhome%2Fa%20b%2Fvault%2Fsessions%2Fx%2Faudio.mp3?token=t%26k",
    );
  });
});
