// The front end's only way to the back end: commands (`invoke`), events (`listen`) and per-call
// channels (`Channel`). Desktop windows carry the messages through WebKit's script message handler;
// the headless mode carries them over a WebSocket to the loopback server that served the page.

/** What a transport reports to the bridge. */
export interface TransportSink {
  /** A connection is up; `send` delivers one message text on it until `closed` is reported. */
  opened(send: (text: string) => void): void;
  /** One message from the back end: its JSON text, or the already parsed value. */
  received(message: unknown): void;
  /** The connection dropped, or an attempt to open one failed; the transport may try again later. */
  closed(reason: string): void;
  /** The transport can never connect. */
  failed(reason: string): void;
}

export interface Transport {
  start(sink: TransportSink): void;
}

export interface BridgeEvent<T> {
  event: string;
  payload: T;
}
export type EventHandler<T> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

interface PendingCall {
  cmd: string;
  text: string;
  sent: boolean;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

type Message = Record<string, unknown>;

function isMessage(value: unknown): value is Message {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A call that the back end never answered because the page could not reach it. Rejections that the
 * back end itself sends are its JSON error value, usually a string, never this type. */
export class BridgeConnectionError extends Error {
  override name = "BridgeConnectionError";
}

export function connectionLostError(cmd: string, reason: string): BridgeConnectionError {
  return new BridgeConnectionError(`Connection to the back end was lost before ${cmd} answered (${reason})`);
}

/** Whether the page reaches the back end: "connecting" until the first connection, "connected" while
 * the back end answers, "disconnected" from a dropped connection or a call that could not be sent
 * until it answers again, "failed" when the transport can never connect. */
export type ConnectionState = "connecting" | "connected" | "disconnected" | "failed";

export class Bridge implements TransportSink {
  private send: ((text: string) => void) | null = null;
  private failure: BridgeConnectionError | null = null;
  private connection: ConnectionState = "connecting";
  private sendFailures = 0;
  private readonly stateListeners = new Set<(state: ConnectionState) => void>();
  private nextCallId = 1;
  private nextChannelId = 1;
  private readonly calls = new Map<number, PendingCall>();
  private readonly listeners = new Map<string, Set<EventHandler<unknown>>>();
  private readonly channels = new Map<number, Channel<unknown>>();

  constructor(transport: Transport) {
    transport.start(this);
  }

  /** Calls a command; settles with the back end's one answer. Calls made while no connection is
   * up wait for the next one. */
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    if (this.failure !== null) return Promise.reject(this.failure);
    const id = this.nextCallId++;
    return new Promise<T>((resolve, reject) => {
      const text = JSON.stringify({ type: "invoke", id, cmd, args });
      this.calls.set(id, { cmd, text, sent: false, resolve: resolve as (v: unknown) => void, reject });
      this.transmit(id);
    });
  }

  listen<T = unknown>(event: string, handler: EventHandler<T>): UnlistenFn {
    // A wrapper per registration, so that registering one function twice needs two unlistens.
    const entry: EventHandler<unknown> = (e) => handler(e as BridgeEvent<T>);
    let handlers = this.listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      this.listeners.set(event, handlers);
    }
    handlers.add(entry);
    return () => {
      const current = this.listeners.get(event);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) this.listeners.delete(event);
    };
  }

  get state(): ConnectionState {
    return this.connection;
  }

  /** Calls `listener` with every change of `state`; the returned function unsubscribes. */
  onStateChange(listener: (state: ConnectionState) => void): UnlistenFn {
    const entry = (state: ConnectionState) => listener(state);
    this.stateListeners.add(entry);
    return () => this.stateListeners.delete(entry);
  }

  /** Gives a new channel its id; `Channel`'s constructor calls this. */
  registerChannel(channel: Channel<unknown>): number {
    const id = this.nextChannelId++;
    this.channels.set(id, channel);
    return id;
  }

  opened(send: (text: string) => void): void {
    this.send = send;
    // The calls that waited go first: what a listener of the new state sends follows them.
    const failures = this.sendFailures;
    for (const [id, call] of this.calls) {
      if (!call.sent) this.transmit(id);
    }
    if (this.sendFailures === failures) this.setState("connected");
  }

  closed(reason: string): void {
    this.send = null;
    this.setState("disconnected");
    for (const [id, call] of this.calls) {
      if (!call.sent) continue;
      this.calls.delete(id);
      call.reject(connectionLostError(call.cmd, reason));
    }
  }

  failed(reason: string): void {
    this.send = null;
    this.failure = new BridgeConnectionError(reason);
    this.setState("failed");
    const calls = [...this.calls.values()];
    this.calls.clear();
    for (const call of calls) call.reject(this.failure);
  }

  received(message: unknown): void {
    let parsed: unknown = message;
    if (typeof message === "string") {
      try {
        parsed = JSON.parse(message);
      } catch {
        parsed = undefined;
      }
    }
    if (!isMessage(parsed) || !this.dispatch(parsed)) {
      console.error("Ignoring a malformed message from the back end", message);
    }
  }

  private transmit(id: number): void {
    const call = this.calls.get(id);
    if (!call || !this.send) return;
    try {
      this.send(call.text);
      call.sent = true;
    } catch (error) {
      this.calls.delete(id);
      this.sendFailures++;
      this.setState("disconnected");
      call.reject(new BridgeConnectionError(`Could not send ${call.cmd}: ${String(error)}`));
    }
  }

  private setState(state: ConnectionState): void {
    if (this.failure !== null && state !== "failed") return;
    if (state === this.connection) return;
    this.connection = state;
    for (const listener of [...this.stateListeners]) {
      try {
        listener(state);
      } catch (error) {
        console.error("A listener of the connection state failed", error);
      }
    }
  }

  /** Hands one message on; false when its shape is wrong. */
  private dispatch(message: Message): boolean {
    switch (message.type) {
      case "resolve":
      case "reject": {
        if (typeof message.id !== "number") return false;
        const call = this.calls.get(message.id);
        this.setState("connected"); // the back end answers again
        if (!call) return true; // answer to a call already given up on
        this.calls.delete(message.id);
        if (message.type === "resolve") call.resolve(message.value);
        else call.reject(message.error);
        return true;
      }
      case "event": {
        if (typeof message.event !== "string") return false;
        const handlers = this.listeners.get(message.event);
        if (!handlers) return true;
        const event = { event: message.event, payload: message.payload };
        for (const handler of [...handlers]) {
          try {
            handler(event);
          } catch (error) {
            console.error(`A listener of ${message.event} failed`, error);
          }
        }
        return true;
      }
      case "channel": {
        if (typeof message.channel !== "number" || typeof message.index !== "number") return false;
        this.channels.get(message.channel)?.deliver(message.index, message.message);
        return true;
      }
      default:
        return false;
    }
  }
}

/** A stream of messages for one call: pass the channel as an argument of `invoke`. Messages reach
 * `onmessage` in the order the back end numbered them, however they arrive. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  private nextIndex = 0;
  private readonly early = new Map<number, T>();

  constructor(onmessage: (message: T) => void = () => {}, bridge: Bridge = defaultBridge()) {
    this.onmessage = onmessage;
    this.id = bridge.registerChannel(this as Channel<unknown>);
  }

  /** Called by the bridge for every message on this channel. */
  deliver(index: number, message: T): void {
    if (index < this.nextIndex) return; // already delivered
    this.early.set(index, message);
    while (this.early.has(this.nextIndex)) {
      const next = this.early.get(this.nextIndex) as T;
      this.early.delete(this.nextIndex);
      this.nextIndex++;
      try {
        this.onmessage(next);
      } catch (error) {
        console.error(`The handler of channel ${this.id} failed`, error);
      }
    }
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

// Transports.

/** The object the desktop window injects before the page loads. */
export interface InjectedBridge {
  transport: "webkit";
  label: string;
  /** Set when the window was asked to be clear but is drawn opaque (no compositor): the page paints its background. */
  opaque?: boolean;
  receive?: (message: unknown) => void;
}

interface ScriptMessageHandler {
  postMessage(text: string): void;
}

export function webkitTransport(injected: InjectedBridge, handler: ScriptMessageHandler | undefined): Transport {
  return {
    start(sink) {
      if (!handler) {
        sink.failed("The window has no brevanto script message handler");
        return;
      }
      injected.receive = (message) => sink.received(message);
      sink.opened((text) => handler.postMessage(text));
    },
  };
}

export interface HeadlessSession {
  token: string | null;
  label: string;
}

const TOKEN_KEY = "brevanto.bridge.token";
const LABEL_KEY = "brevanto.bridge.label";

type SessionStore = Pick<Storage, "getItem" | "setItem">;

/** The token and window label of a headless page: from its address when given there (and then kept
 * for the tab, so that a reload of a route without the query still connects), else from the tab. */
export function readHeadlessSession(href: string, storage: SessionStore | null): HeadlessSession {
  const query = new URL(href).searchParams;
  const token = query.get("token");
  if (token) {
    const label = query.get("label") || "main";
    try {
      storage?.setItem(TOKEN_KEY, token);
      storage?.setItem(LABEL_KEY, label);
    } catch {
      // storage refused: this load still works, a reload without the query will not
    }
    return { token, label };
  }
  try {
    return { token: storage?.getItem(TOKEN_KEY) ?? null, label: storage?.getItem(LABEL_KEY) ?? "main" };
  } catch {
    return { token: null, label: "main" };
  }
}

export const NO_TOKEN_ERROR = "No bridge token: open the address that Brevanto printed";

/** Longest wait between two reconnection attempts. */
export const MAX_RECONNECT_DELAY_MS = 5000;
const FIRST_RECONNECT_DELAY_MS = 250;

interface SocketLike {
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code: number; reason: string }) => void) | null;
  send(text: string): void;
}

export interface WebSocketEnvironment {
  WebSocket: new (url: string) => SocketLike;
  setTimeout: (callback: () => void, ms: number) => unknown;
}

export function bridgeSocketUrl(pageHref: string, session: HeadlessSession & { token: string }): string {
  const page = new URL(pageHref);
  const scheme = page.protocol === "https:" ? "wss:" : "ws:";
  // %20 rather than "+" for a space: every query decoder reads it the same way.
  const query = `token=${encodeURIComponent(session.token)}&label=${encodeURIComponent(session.label)}`;
  return `${scheme}//${page.host}/bridge?${query}`;
}

export function webSocketTransport(pageHref: string, session: HeadlessSession, env: WebSocketEnvironment): Transport {
  return {
    start(sink) {
      const token = session.token;
      if (!token) {
        sink.failed(NO_TOKEN_ERROR);
        return;
      }
      const url = bridgeSocketUrl(pageHref, { ...session, token });
      let failedAttempts = 0;
      const connect = () => {
        let socket: SocketLike;
        try {
          socket = new env.WebSocket(url);
        } catch (error) {
          sink.failed(String(error));
          return;
        }
        let open = false;
        socket.onopen = () => {
          open = true;
          failedAttempts = 0;
          sink.opened((text) => socket.send(text));
        };
        socket.onmessage = (event) => sink.received(event.data);
        socket.onclose = (event) => {
          // An attempt that never opened reports too: a page whose back end is gone from the start.
          sink.closed(open ? `WebSocket closed with code ${event.code}` : "could not connect");
          const delay = Math.min(MAX_RECONNECT_DELAY_MS, FIRST_RECONNECT_DELAY_MS * 2 ** failedAttempts);
          failedAttempts++;
          env.setTimeout(connect, delay);
        };
      };
      connect();
    },
  };
}

/** The globals the bridge reads from the page. */
export interface PageGlobals extends WebSocketEnvironment {
  __BREVANTO_BRIDGE__?: InjectedBridge;
  webkit?: { messageHandlers?: { brevanto?: ScriptMessageHandler } };
  location: { href: string };
  sessionStorage?: SessionStore;
}

function pageStorage(page: PageGlobals): SessionStore | null {
  try {
    return page.sessionStorage ?? null;
  } catch {
    return null; // reading sessionStorage throws where the page may not use it
  }
}

export function detectTransport(page: PageGlobals): Transport {
  const injected = page.__BREVANTO_BRIDGE__;
  if (injected?.transport === "webkit") {
    return webkitTransport(injected, page.webkit?.messageHandlers?.brevanto);
  }
  return webSocketTransport(page.location.href, readHeadlessSession(page.location.href, pageStorage(page)), page);
}

/** The address a page loads a local file of the asset scope from (the back end adds files to the
 * scope; any other path answers 404): the desktop web view's own scheme, or the headless server's
 * /asset/ route with the window's token. */
export function assetFileUrl(path: string, page: PageGlobals): string {
  const encoded = encodeURIComponent(path);
  if (page.__BREVANTO_BRIDGE__?.transport === "webkit") return `brevanto-asset://localhost/${encoded}`;
  const session = readHeadlessSession(page.location.href, pageStorage(page));
  const origin = new URL(page.location.href).origin;
  return `${origin}/asset/${encoded}?token=${encodeURIComponent(session.token ?? "")}`;
}

/** The headless server's address for an upload of `kind` (POST, the file as the body), with the
 * window's token and `params` in its query. */
export function uploadFileUrl(kind: string, params: Record<string, string>, page: PageGlobals): string {
  const session = readHeadlessSession(page.location.href, pageStorage(page));
  const query = new URLSearchParams({ ...params, token: session.token ?? "" }).toString().replace(/\+/g, "%20");
  return `${new URL(page.location.href).origin}/upload/${encodeURIComponent(kind)}?${query}`;
}

export function uploadUrl(kind: string, params: Record<string, string>): string {
  return uploadFileUrl(kind, params, globalThis as unknown as PageGlobals);
}

/** Whether this page's window is drawn opaque although it was asked to be clear (see InjectedBridge). */
export function windowDrawnOpaque(page: PageGlobals = globalThis as unknown as PageGlobals): boolean {
  return page.__BREVANTO_BRIDGE__?.opaque === true;
}

export function assetUrl(path: string): string {
  return assetFileUrl(path, globalThis as unknown as PageGlobals);
}

// The page's bridge.

let pageBridge: Bridge | null = null;

export function defaultBridge(): Bridge {
  pageBridge ??= new Bridge(detectTransport(globalThis as unknown as PageGlobals));
  return pageBridge;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return defaultBridge().invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): UnlistenFn {
  return defaultBridge().listen(event, handler);
}

/** The host's built-in command through which a page emits an event; the window must be granted the event. */
export const EMIT_COMMAND = "plugin:event|emit";

/** Emits `event` to every window. */
export function emit<T = unknown>(event: string, payload: T): Promise<null> {
  return invoke<null>(EMIT_COMMAND, { event, payload });
}

/** Emits `event` to the windows labelled `target`; rejects when there is none. */
export function emitTo<T = unknown>(target: string, event: string, payload: T): Promise<null> {
  return invoke<null>(EMIT_COMMAND, { event, payload, target });
}

/** A typed event of the bindings: call it to listen; `emit` and `emitTo` send it. */
export interface TypedEvent<T> {
  (handler: EventHandler<T>): UnlistenFn;
  readonly eventName: string;
  emit(payload: T): Promise<null>;
  emitTo(target: string, payload: T): Promise<null>;
}

export function typedEvent<T>(name: string): TypedEvent<T> {
  return Object.assign((handler: EventHandler<T>) => listen<T>(name, handler), {
    eventName: name,
    emit: (payload: T) => emit<T>(name, payload),
    emitTo: (target: string, payload: T) => emitTo<T>(target, name, payload),
  });
}
