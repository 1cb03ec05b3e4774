// The page's one way to the backend and the desktop shell: commands, events, file drops,
// dialogs, the opener and the application's name and version.
//
// Two transports carry the same protocol:
// - In the native window, WebKit script messages with reply. The page posts a JSON text
//   {"route": "ipc" | "shell", "name": …, "args": {…}} to the handler "quelt"; the reply is a
//   JSON text {"ok": value}, {"bytes": "<base64>"} or {"err": error value}. Events arrive as
//   calls of window.__queltEmit(name, payload) made by the host.
// - Under `quelt-qc-gui --serve`, loopback HTTP. `POST /ipc/<command>` and `POST /shell/<op>`
//   carry the argument object as JSON and the launch token in the X-Quelt-Token header; the
//   answer is JSON, raw bytes (application/octet-stream), or with a 4xx status the error value
//   as JSON. Events are Server-Sent Events on `/events`, the event name as the SSE event type
//   and the payload as JSON data; an EventSource cannot send the header, so the page asks
//   `POST /events/ticket` (with the header) for a one-use ticket and opens `/events?ticket=…`.
//   The token comes with the URL fragment the server prints (#token=…), which the browser never
//   sends anywhere; the page keeps it in session storage and puts it in no address.
//
// Under --serve the page does three things itself that the window's shell does for it: the host
// answers every open and save dialog with {"chooser": "page"} and the page shows its own chooser
// (chooser/), which lists folders with the shell service `list_folder`; a file dropped on the
// page, whose path a browser does not give, is told to the shell as a "browser-drop"; and an
// exported report is not handed to the desktop's opener: `open_path` answers the address under
// which the host serves it ({"page": "/reports/ID/NAME"}), which the page opens in a tab of its
// own: the report's random id is its key, so the address holds no token.
//
// A command rejects with its error value exactly as the backend sent it: a display text, or an
// object such as the M&E review's {kind, role, detail}. Transport failures reject with a text.
//
// The served page says in words when its host is gone (stopped, or restarting) or refuses the
// page's token (a host started anew): a command that fails so rejects with a `HostLossError`
// naming which, and `hostLoss` holds the reason until the host answers again. The address of a host started anew,
// pasted into the same tab, changes only the fragment and does not load the page again: the page
// takes the new token then, and opens its event stream again with it.
import { createSignal, type Accessor } from "solid-js";

import { isRecord } from "./backend";
import { asListing, createPageChooser, isPageChooserAnswer, type PageChooser } from "./chooser/chooser";
import { t } from "./i18n/i18n";
import { HostLossError } from "./shared/errors";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The window's drag-and-drop events; "browser-drop": files dropped on the served page. */
export type DragDropEvent =
  | { type: "enter" | "over" | "leave" }
  | { type: "drop"; paths: string[] }
  | { type: "browser-drop" };

export type Unlisten = () => void;

/** The served page's host cannot be reached, or refuses the page's token. */
export type HostLoss = "lost" | "refused";

export interface Bridge {
  /** A command's answer: a JSON value, or an ArrayBuffer for the commands that answer bytes. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  onDragDrop(handler: (event: DragDropEvent) => void): Promise<Unlisten>;
  /** A path, a list of paths (with `multiple`), or null when cancelled. */
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  openUrl(url: string): Promise<void>;
  openPath(path: string): Promise<void>;
  /**
   * The served page only: the address under which the host serves the report the backend
   * exported to `path`; it rejects with the host's reason when it serves none.
   */
  reportAddress?(path: string): Promise<string>;
  appName(): Promise<string>;
  appVersion(): Promise<string>;
  /** Whether this build updates itself; one without an update host gets its updates with its package. */
  updatesConfigured(): Promise<boolean>;
  writeClipboard(text: string): Promise<void>;
  /** The served page's own file chooser, which the shell shows; none in the window. */
  readonly chooser?: PageChooser;
  /** The served page only: why its host does not answer it, while it does not. */
  readonly hostLoss?: Accessor<HostLoss | undefined>;
}

/** What the served page does itself: choose files, hear of files dropped on it, and open reports. */
export interface ServedPage {
  chooser: PageChooser;
  onBrowserDrop(handler: () => void): Unlisten;
  hostLoss?: Accessor<HostLoss | undefined>;
}

/** How one request reaches the host; shared by both transports. */
export interface Transport {
  call(route: "ipc" | "shell", name: string, args: Record<string, unknown>): Promise<unknown>;
  subscribe(event: string, handler: (payload: unknown) => void): Unlisten;
  /** Opens the event stream again, with the token as it is now. */
  reconnect?(): void;
}

export const TOKEN_KEY = "quelt-qc-token";
const MESSAGE_HANDLER = "quelt";
const EMIT_FUNCTION = "__queltEmit";

interface ScriptMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

interface HostWindow {
  webkit?: { messageHandlers?: Record<string, ScriptMessageHandler | undefined> };
  [EMIT_FUNCTION]?: (event: string, payload: unknown) => void;
}

function transportFailure(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function base64ToBuffer(base64: string): ArrayBuffer {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

/** Routes host events to subscribers by name. */
class EventHub {
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();

  add(event: string, handler: (payload: unknown) => void): { unlisten: Unlisten; first: boolean } {
    let set = this.handlers.get(event);
    const first = set === undefined;
    if (set === undefined) {
      set = new Set();
      this.handlers.set(event, set);
    }
    set.add(handler);
    return {
      first,
      unlisten: () => {
        set.delete(handler);
      },
    };
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler(payload);
  }
}

export function webkitTransport(handler: ScriptMessageHandler, host: HostWindow): Transport {
  const hub = new EventHub();
  host[EMIT_FUNCTION] = (event, payload) => hub.emit(event, payload);
  return {
    async call(route, name, args) {
      let reply: unknown;
      try {
        reply = await handler.postMessage(JSON.stringify({ route, name, args }));
      } catch (error) {
        throw transportFailure(error);
      }
      let envelope: unknown;
      try {
        envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
      } catch {
        throw `malformed reply to ${name}`;
      }
      if (envelope === null || typeof envelope !== "object") throw `malformed reply to ${name}`;
      if ("err" in envelope) throw envelope.err;
      if ("bytes" in envelope && typeof envelope.bytes === "string") {
        return base64ToBuffer(envelope.bytes);
      }
      if ("ok" in envelope) return envelope.ok;
      throw `malformed reply to ${name}`;
    },
    subscribe(event, listener) {
      return hub.add(event, listener).unlisten;
    },
  };
}

/**
 * The launch token from the address fragment (#token=…), kept in session storage so that a
 * load of the same tab without the fragment still finds it.
 */
export function takeLaunchToken(location: Location, session: Storage | undefined): string {
  const fresh = new URLSearchParams(location.hash.replace(/^#/, "")).get("token");
  if (fresh) {
    try {
      session?.setItem(TOKEN_KEY, fresh);
    } catch {
      // Without session storage the token still serves this load.
    }
    return fresh;
  }
  try {
    return session?.getItem(TOKEN_KEY) ?? "";
  } catch {
    return "";
  }
}

/**
 * Takes the launch token out of the tab's address once it is read, so that the address bar, the
 * tab's history and a copied link never hold it; the rest of the address stays as it was.
 */
export function forgetTokenInAddress(location: Location, history: History): void {
  const fragment = new URLSearchParams(location.hash.replace(/^#/, ""));
  if (!fragment.has("token")) return;
  fragment.delete("token");
  const rest = fragment.toString();
  history.replaceState(history.state, "", `${location.pathname}${location.search}${rest ? `#${rest}` : ""}`);
}

interface EventSourceLike {
  readonly readyState: number;
  addEventListener(type: string, listener: (event: MessageEvent) => void): void;
  removeEventListener(type: string, listener: (event: MessageEvent) => void): void;
  close(): void;
}

/** The state of an event stream that the browser does not try again: its host answered, but not with a stream. */
const STREAM_CLOSED = 2;

/** The host's words when a request comes without the token it was started with. */
const TOKEN_REFUSED = "request refused: missing or wrong token";

/** The page's banner while its host is lost or refuses it: what happened, and what to do. */
export function hostLossText(loss: HostLoss): string {
  return t(loss === "lost" ? "host.lost" : "host.refused");
}

export interface HttpDeps {
  fetch: typeof fetch;
  createEventSource: (url: string) => EventSourceLike;
  /** Read at each request: the page may take a new one (`connectBridge`). */
  token: string;
  /** Told when the host is lost or refuses the token, and (undefined) when it answers again. */
  onHostLoss?(loss: HostLoss | undefined): void;
}

export function httpTransport(deps: HttpDeps): Transport {
  let source: EventSourceLike | undefined;
  const hub = new EventHub();
  // The events that have subscribers, which a stream opened again listens to as well.
  const heard = new Set<string>();
  const lose = (loss: HostLoss): HostLossError => {
    deps.onHostLoss?.(loss);
    return new HostLossError(loss);
  };
  const deliver = (event: string) => (message: MessageEvent) => {
    let payload: unknown;
    try {
      payload = JSON.parse(String(message.data));
    } catch {
      return; // a malformed event carries nothing a screen could use
    }
    hub.emit(event, payload);
  };
  // A ticket to the event stream, bought with the token; or why the host gave none.
  const buyTicket = async (): Promise<{ ticket: string } | { loss: HostLoss }> => {
    let response: Response;
    let text: string;
    try {
      response = await deps.fetch("/events/ticket", { method: "POST", headers: { "X-Quelt-Token": deps.token } });
      text = await response.text();
    } catch {
      return { loss: "lost" };
    }
    let ticket: unknown;
    try {
      ticket = response.ok ? JSON.parse(text) : undefined;
    } catch {
      ticket = undefined;
    }
    return typeof ticket === "string" ? { ticket } : { loss: "refused" };
  };
  let opening = 0; // streams begun: one begun before the newest is let go
  const openStream = async () => {
    const begun = ++opening;
    source?.close();
    source = undefined;
    const bought = await buyTicket();
    if (begun !== opening) return;
    if ("loss" in bought) return void lose(bought.loss);
    const opened = deps.createEventSource(`/events?ticket=${encodeURIComponent(bought.ticket)}`);
    source = opened;
    let wasOpen = false;
    opened.addEventListener("open", () => {
      wasOpen = true;
      deps.onHostLoss?.(undefined);
    });
    // The browser tries a broken stream again by itself, with the ticket it has spent, while the
    // host cannot be reached; it gives up when the host refuses that ticket. A stream that was
    // open then buys a new one: the host's answer tells whether it still takes the token.
    opened.addEventListener("error", () => {
      if (source !== opened) return;
      if (opened.readyState !== STREAM_CLOSED) return void lose("lost");
      if (wasOpen) void openStream();
      else lose("refused");
    });
    for (const event of heard) opened.addEventListener(event, deliver(event));
  };
  return {
    async call(route, name, args) {
      let response: Response;
      let text: string;
      try {
        response = await deps.fetch(`/${route}/${encodeURIComponent(name)}`, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Quelt-Token": deps.token },
          body: JSON.stringify(args),
        });
        const type = response.headers.get("Content-Type") ?? "";
        if (response.ok && type.startsWith("application/octet-stream")) {
          const bytes = await response.arrayBuffer();
          deps.onHostLoss?.(undefined);
          return bytes;
        }
        text = await response.text();
      } catch {
        // The host is gone, or went while it answered.
        throw lose("lost");
      }
      if (response.status === 403 && text === JSON.stringify(TOKEN_REFUSED)) throw lose("refused");
      deps.onHostLoss?.(undefined);
      if (response.ok) {
        if (text === "") return null;
        try {
          return JSON.parse(text) as unknown;
        } catch {
          throw `malformed reply to ${name}`;
        }
      }
      // The backend's error value travels as JSON; anything else (a refused token, a proxy page)
      // is reported with its status.
      let errorValue: unknown;
      let isJson = false;
      try {
        errorValue = JSON.parse(text);
        isJson = text !== "";
      } catch {
        isJson = false;
      }
      if (isJson) throw errorValue;
      throw `${response.status} ${response.statusText}${text ? `: ${text}` : ""}`.trim();
    },
    subscribe(event, listener) {
      if (opening === 0) void openStream();
      const { unlisten, first } = hub.add(event, listener);
      if (first) {
        heard.add(event);
        // A stream still being opened listens to every event heard by then.
        source?.addEventListener(event, deliver(event));
      }
      return unlisten;
    },
    reconnect() {
      if (opening > 0) void openStream();
    },
  };
}

function isStringList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((item) => typeof item === "string");
}

export function toDragDropEvent(payload: unknown): DragDropEvent | undefined {
  if (payload === null || typeof payload !== "object" || !("type" in payload)) return undefined;
  const { type } = payload;
  if (type === "enter" || type === "over" || type === "leave") return { type };
  if (type === "drop") {
    const paths = "paths" in payload ? payload.paths : undefined;
    return { type, paths: isStringList(paths) ? paths : [] };
  }
  return undefined;
}

function asText(value: unknown, what: string): string {
  if (typeof value !== "string") throw `${what}: expected a text`;
  return value;
}

export function bridgeOver(transport: Transport, clipboard?: Clipboard, served?: ServedPage): Bridge {
  const shell = (op: string, args: Record<string, unknown> = {}) => transport.call("shell", op, args);
  const listFolder = async (path: string, prefix?: string) =>
    asListing(await shell("list_folder", prefix ? { path, prefix } : { path }));
  const pageChooser = (dialog: string): PageChooser => {
    if (!served) throw `${dialog}: this page has no chooser of its own`;
    return served.chooser;
  };
  return {
    invoke: (command, args = {}) => transport.call("ipc", command, args),
    listen: (event, handler) => Promise.resolve(transport.subscribe(event, handler)),
    onDragDrop: (handler) => {
      const fromHost = transport.subscribe("drag-drop", (payload) => {
        const event = toDragDropEvent(payload);
        if (event) handler(event);
      });
      const fromPage = served?.onBrowserDrop(() => handler({ type: "browser-drop" }));
      return Promise.resolve(() => {
        fromHost();
        fromPage?.();
      });
    },
    async openDialog(options) {
      const answer = await shell("open_dialog", { ...options });
      if (isPageChooserAnswer(answer)) return pageChooser("open_dialog").open(options, listFolder);
      if (answer === null || typeof answer === "string" || isStringList(answer)) return answer;
      throw "open_dialog: unexpected answer";
    },
    async saveDialog(options) {
      const answer = await shell("save_dialog", { ...options });
      if (isPageChooserAnswer(answer)) return pageChooser("save_dialog").save(options, listFolder);
      if (answer === null || typeof answer === "string") return answer;
      throw "save_dialog: unexpected answer";
    },
    openUrl: async (url) => {
      await shell("open_url", { url });
    },
    openPath: async (path) => {
      await shell("open_path", { path });
    },
    reportAddress: served
      ? async (path) => {
          const answer = await shell("open_path", { path });
          const page = isRecord(answer) ? answer.page : undefined;
          if (typeof page !== "string" || !page.startsWith("/reports/")) throw "open_path: unexpected answer";
          return page;
        }
      : undefined,
    appName: async () => asText(await shell("app_name"), "app_name"),
    appVersion: async () => asText(await shell("app_version"), "app_version"),
    updatesConfigured: async () => (await shell("updates_configured")) === true,
    writeClipboard: async (text) => {
      if (!clipboard) throw "clipboard unavailable";
      await clipboard.writeText(text);
    },
    chooser: served?.chooser,
    hostLoss: served?.hostLoss,
  };
}

/** The bridge of this page: script messages inside the native window, else loopback HTTP. */
export function connectBridge(win: Window = window): Bridge {
  const host = win as unknown as HostWindow;
  const handler = host.webkit?.messageHandlers?.[MESSAGE_HANDLER];
  const clipboard = win.navigator.clipboard as Clipboard | undefined;
  if (handler) return bridgeOver(webkitTransport(handler, host), clipboard);

  // A file dropped on a plain browser page would replace the page, and the page never learns
  // its path: the shell is told, to say where files are chosen instead.
  const dropHandlers = new Set<() => void>();
  win.addEventListener("dragover", (event) => event.preventDefault());
  win.addEventListener("drop", (event) => {
    event.preventDefault();
    if (!event.dataTransfer?.types.includes("Files")) return;
    for (const handler of [...dropHandlers]) handler();
  });
  let session: Storage | undefined;
  try {
    session = win.sessionStorage;
  } catch {
    session = undefined;
  }
  let token = takeLaunchToken(win.location, session);
  forgetTokenInAddress(win.location, win.history);
  const [hostLoss, setHostLoss] = createSignal<HostLoss>();
  const served: ServedPage = {
    chooser: createPageChooser(),
    onBrowserDrop(handler) {
      dropHandlers.add(handler);
      return () => dropHandlers.delete(handler);
    },
    hostLoss,
  };
  const transport = httpTransport({
    fetch: win.fetch.bind(win),
    createEventSource: (url) => new EventSource(url),
    get token() {
      return token;
    },
    onHostLoss: (loss) => setHostLoss(loss),
  });
  // The address of a host started anew, pasted into this tab, changes only the fragment.
  win.addEventListener("hashchange", () => {
    const fresh = takeLaunchToken(win.location, session);
    forgetTokenInAddress(win.location, win.history);
    if (fresh === token) return;
    token = fresh;
    setHostLoss(undefined);
    transport.reconnect?.();
  });
  return bridgeOver(transport, clipboard, served);
}
