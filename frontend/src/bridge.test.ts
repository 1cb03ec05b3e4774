import { describe, expect, it, vi } from "vitest";

import { createPageChooser } from "./chooser/chooser";
import {
  bridgeOver,
  forgetTokenInAddress,
  httpTransport,
  takeLaunchToken,
  toDragDropEvent,
  webkitTransport,
  type HostLoss,
  type HttpDeps,
} from "./bridge";
import { commandErrorText, HostLossError } from "./shared/errors";

function response(status: number, body: BodyInit | null, type = "application/json"): Response {
  return new Response(body, { status, headers: { "Content-Type": type } });
}

class FakeEventSource {
  readonly listeners = new Map<string, ((event: MessageEvent) => void)[]>();
  readyState = 1;
  closed = false;
  constructor(readonly url: string) {}
  close() {
    this.closed = true;
  }
  addEventListener(type: string, listener: (event: MessageEvent) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  removeEventListener() {}
  send(type: string, data: string) {
    for (const listener of this.listeners.get(type) ?? []) listener(new MessageEvent(type, { data }));
  }
}

/** A transport whose host answers `answer`, or what `answer` makes for each request. */
function http(answer: Response | Error | (() => Response | Error)) {
  const next = () => (typeof answer === "function" ? answer() : answer);
  const fetch = vi.fn<HttpDeps["fetch"]>(() => {
    const made = next();
    return made instanceof Error ? Promise.reject(made) : Promise.resolve(made);
  });
  const sources: FakeEventSource[] = [];
  const losses: (HostLoss | undefined)[] = [];
  const deps: HttpDeps = {
    fetch,
    token: "tok en/1",
    createEventSource: (url) => {
      const source = new FakeEventSource(url);
      sources.push(source);
      return source;
    },
    onHostLoss: (loss) => losses.push(loss),
  };
  const transport = httpTransport(deps);
  return { bridge: bridgeOver(transport), transport, deps, fetch, sources, losses };
}

/** What a screen's error line says of a request that failed; "answered" for one that did not. */
const saidOf = (request: Promise<unknown>) => request.then(() => "answered", commandErrorText);

/** The host's refusal of a request without its token, as it sends it. */
const refusedToken = () => response(403, JSON.stringify("request refused: missing or wrong token"));

/** A host that sells tickets to its event stream: "t 1", "t 2"… */
function ticketsSold(): () => Response {
  let sold = 0;
  return () => response(200, JSON.stringify(`t ${++sold}`));
}

describe("HTTP transport", () => {
  it("posts the argument object with the launch token", async () => {
    const { bridge, fetch } = http(response(200, '{"probe":{}}'));
    await expect(bridge.invoke("check_file", { path: "/a b.wav", spec: null })).resolves.toEqual({ probe: {} });
    const [url, init] = fetch.mock.calls[0] ?? [];
    expect(url).toBe("/ipc/check_file");
    expect(init?.method).toBe("POST");
    expect(init?.headers).toEqual({ "Content-Type": "application/json", "X-Quelt-Token": "tok en/1" });
    expect(JSON.parse(String(init?.body))).toEqual({ path: "/a b.wav", spec: null });
  });

  it.each([
    { name: "a display text", status: 400, body: '"unknown spec \'x\'"', error: "unknown spec 'x'" },
    {
      name: "a review record",
      status: 422,
      body: '{"role":"me","kind":"format","detail":"Sample rate: 44100 Hz"}',
      error: { role: "me", kind: "format", detail: "Sample rate: 44100 Hz" },
    },
    { name: "another page's refusal", status: 403, body: "forbidden", error: "403 Forbidden: forbidden" },
  ])("rejects with the error value: $name", async ({ status, body, error }) => {
    const answer = new Response(body, { status, statusText: status === 403 ? "Forbidden" : "", headers: { "Content-Type": "application/json" } });
    const { bridge } = http(answer);
    await expect(bridge.invoke("check_file", {})).rejects.toEqual(error);
  });

  it("answers bytes as an ArrayBuffer and an empty answer as null", async () => {
    const bytes = http(response(200, new Uint8Array([0xff, 0xd8, 0xff]), "application/octet-stream"));
    const buffer = await bytes.bridge.invoke("background_get");
    expect(new Uint8Array(buffer as ArrayBuffer)).toEqual(new Uint8Array([0xff, 0xd8, 0xff]));
    const empty = http(response(200, ""));
    await expect(empty.bridge.invoke("apply_menu", {})).resolves.toBeNull();
  });

  it.each([
    { name: "cannot be reached", answer: () => new TypeError("Failed to fetch") as Response | Error, loss: "lost" as const, said: "QUELT QC could not be reached" },
    { name: "refuses the token", answer: refusedToken, loss: "refused" as const, said: "QUELT QC did not accept this page" },
  ])("says in words that the host $name, and hears when it answers again", async ({ answer, loss, said }) => {
    const { bridge, fetch, losses } = http(answer);
    const failure: unknown = await bridge.invoke("list_specs").catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(HostLossError);
    expect(failure).toMatchObject({ loss });
    expect(commandErrorText(failure)).toBe(said);
    await expect(saidOf(bridge.openDialog({}))).resolves.toBe(said);
    expect(losses).toEqual([loss, loss]);
    fetch.mockResolvedValueOnce(response(200, "[]"));
    await expect(bridge.invoke("list_specs")).resolves.toEqual([]);
    expect(losses.at(-1)).toBeUndefined();
  });

  it("a host that went while it answered is lost too", async () => {
    const cut = new Response(new ReadableStream({ start: (controller) => controller.error(new TypeError("network error")) }), { status: 200 });
    const { bridge, losses } = http(cut);
    await expect(saidOf(bridge.invoke("ship_execute", {}))).resolves.toBe("QUELT QC could not be reached");
    expect(losses).toEqual(["lost"]);
  });

  it("routes shell services under their own prefix", async () => {
    const { bridge, fetch } = http(response(200, '"/tmp/x.wav"'));
    await expect(bridge.openDialog({ filters: [{ name: "WAV", extensions: ["wav"] }] })).resolves.toBe("/tmp/x.wav");
    expect(fetch.mock.calls[0]?.[0]).toBe("/shell/open_dialog");
  });

  it("opens one event stream with a ticket the token bought, never the token, and delivers named events", async () => {
    const { bridge, fetch, sources } = http(ticketsSold());
    const menu: unknown[] = [];
    const drops: unknown[] = [];
    const unlisten = await bridge.listen("menu", (payload) => menu.push(payload));
    await bridge.onDragDrop((event) => drops.push(event));
    await vi.waitFor(() => expect(sources).toHaveLength(1));
    expect(fetch.mock.calls).toEqual([["/events/ticket", { method: "POST", headers: { "X-Quelt-Token": "tok en/1" } }]]);
    expect(sources[0]?.url).toBe("/events?ticket=t%201");
    const progress: unknown[] = [];
    await bridge.listen("album-progress", (payload) => progress.push(payload));
    sources[0]?.send("menu", '"open-file"');
    sources[0]?.send("drag-drop", '{"type":"drop","paths":["/a.wav","/b.wav"]}');
    sources[0]?.send("album-progress", '{"done":1}');
    sources[0]?.send("menu", "not json");
    unlisten();
    sources[0]?.send("menu", '"home"');
    expect(menu).toEqual(["open-file"]);
    expect(drops).toEqual([{ type: "drop", paths: ["/a.wav", "/b.wav"] }]);
    expect(progress).toEqual([{ done: 1 }]);
  });

  it.each([
    { name: "cannot be reached", answer: () => new TypeError("Failed to fetch") as Response | Error, loss: "lost" as const },
    { name: "refuses the token", answer: refusedToken, loss: "refused" as const },
  ])("opens no stream when the host $name, and says so", async ({ answer, loss }) => {
    const { bridge, sources, losses } = http(answer);
    await bridge.listen("menu", () => undefined);
    await vi.waitFor(() => expect(losses).toEqual([loss]));
    expect(sources).toEqual([]);
  });

  it("a broken event stream is a lost host while the browser tries again; once it gives up, a new ticket says whether the host still takes the token", async () => {
    let restarted = false;
    const sell = ticketsSold();
    const { bridge, sources, losses } = http(() => (restarted ? refusedToken() : sell()));
    const menu: unknown[] = [];
    await bridge.listen("menu", (payload) => menu.push(payload));
    await vi.waitFor(() => expect(sources).toHaveLength(1));
    // Open, then broken: the browser tries again with the ticket it has spent, which is refused.
    const breakOff = (stream: FakeEventSource | undefined) => {
      stream?.send("error", "");
      if (stream) stream.readyState = 2;
      stream?.send("error", "");
    };
    sources[0]?.send("open", "");
    breakOff(sources[0]);
    await vi.waitFor(() => expect(sources).toHaveLength(2));
    expect(sources[1]?.url).toBe("/events?ticket=t%202");
    sources[1]?.send("open", "");
    sources[1]?.send("menu", '"home"');
    expect(menu).toEqual(["home"]);
    // A host started anew refuses the token the new ticket is asked with.
    restarted = true;
    breakOff(sources[1]);
    await vi.waitFor(() => expect(losses.at(-1)).toBe("refused"));
    expect(losses).toEqual([undefined, "lost", undefined, "lost", "refused"]);
    expect(sources).toHaveLength(2);
  });

  it("a stream refused before it ever opened is a refused host, and no ticket is bought again", async () => {
    const { bridge, fetch, sources, losses } = http(ticketsSold());
    await bridge.listen("menu", () => undefined);
    await vi.waitFor(() => expect(sources).toHaveLength(1));
    const stream = sources[0];
    if (stream) stream.readyState = 2;
    stream?.send("error", "");
    expect(losses).toEqual(["refused"]);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it("opens the stream again with the token as it is now, delivering the same events", async () => {
    const { bridge, transport, deps, fetch, sources } = http(ticketsSold());
    transport.reconnect?.();
    expect(fetch).not.toHaveBeenCalled();
    const menu: unknown[] = [];
    await bridge.listen("menu", (payload) => menu.push(payload));
    await vi.waitFor(() => expect(sources).toHaveLength(1));
    deps.token = "new";
    transport.reconnect?.();
    await vi.waitFor(() => expect(sources).toHaveLength(2));
    expect(fetch.mock.calls.map(([, init]) => init?.headers)).toEqual([{ "X-Quelt-Token": "tok en/1" }, { "X-Quelt-Token": "new" }]);
    expect(sources.map((source) => [source.url, source.closed])).toEqual([
      ["/events?ticket=t%201", true],
      ["/events?ticket=t%202", false],
    ]);
    sources[1]?.send("menu", '"home"');
    expect(menu).toEqual(["home"]);
  });
});

describe("the served page's own dialogs and drops", () => {
  function served() {
    const fetch = vi.fn<HttpDeps["fetch"]>((url, init) => {
      if (String(url) === "/shell/list_folder") {
        return Promise.resolve(response(200, '{"path":"/home/mixer","entries":[{"name":"a.wav","folder":false}],"more":3,"not_utf8":1}'));
      }
      if (String(url) === "/shell/open_path") {
        const { path } = JSON.parse(String(init?.body)) as { path: string };
        if (path === "/tmp/q/quelt-qc-a.html") return Promise.resolve(response(200, '{"page":"/reports/Id_1/quelt-qc-a.html"}'));
        if (path === "/tmp/q/odd.html") return Promise.resolve(response(200, '{"page":"https://elsewhere.example/"}'));
        return Promise.resolve(response(403, JSON.stringify(`${path} is not a report this program exported`)));
      }
      return Promise.resolve(response(200, '{"chooser":"page"}'));
    });
    const transport = httpTransport({ fetch, token: "t", createEventSource: (url) => new FakeEventSource(url) });
    const drops = new Set<() => void>();
    const page = {
      chooser: createPageChooser(),
      onBrowserDrop: (handler: () => void) => {
        drops.add(handler);
        return () => void drops.delete(handler);
      },
    };
    return { bridge: bridgeOver(transport, undefined, page), fetch, page, drops };
  }

  it("a dialog the host leaves to the page is asked in the page's chooser, which lists folders through the host", async () => {
    const { bridge, fetch, page } = served();
    const chosen = bridge.saveDialog({ defaultPath: "/out/a.wav" });
    await vi.waitFor(() => expect(page.chooser.shown()).toBeDefined());
    expect(bridge.chooser).toBe(page.chooser);
    const request = page.chooser.shown();
    const listing = { path: "/home/mixer", entries: [{ name: "a.wav", folder: false }], more: 3, not_utf8: 1 };
    await expect(request?.list("~")).resolves.toEqual(listing);
    await expect(request?.list("/home/mixer", "a")).resolves.toEqual(listing);
    expect(fetch.mock.calls.map(([url, init]) => [url, init?.body])).toEqual([
      ["/shell/save_dialog", '{"defaultPath":"/out/a.wav"}'],
      ["/shell/list_folder", '{"path":"~"}'],
      ["/shell/list_folder", '{"path":"/home/mixer","prefix":"a"}'],
    ]);
    request?.finish("/home/mixer/b.wav");
    await expect(chosen).resolves.toBe("/home/mixer/b.wav");
  });

  it("a report is asked for by its path and opened at the address the host answers, which holds no token", async () => {
    const { bridge } = served();
    await expect(bridge.reportAddress?.("/tmp/q/quelt-qc-a.html")).resolves.toBe("/reports/Id_1/quelt-qc-a.html");
    await expect(bridge.reportAddress?.("/tmp/q/other.html")).rejects.toBe("/tmp/q/other.html is not a report this program exported");
    // Only the host's own report addresses are opened.
    await expect(bridge.reportAddress?.("/tmp/q/odd.html")).rejects.toBe("open_path: unexpected answer");
    expect(bridgeOver(httpTransport({ fetch: vi.fn(), token: "t", createEventSource: (url) => new FakeEventSource(url) })).reportAddress).toBeUndefined();
  });

  it("without a chooser of its own (the window) such an answer is refused", async () => {
    const bridge = bridgeOver(httpTransport({ fetch: () => Promise.resolve(response(200, '{"chooser":"page"}')), token: "t", createEventSource: (url) => new FakeEventSource(url) }));
    await expect(bridge.openDialog({})).rejects.toBe("open_dialog: this page has no chooser of its own");
  });

  it("files dropped on the page reach the drop handler as a browser drop, until it stops listening", async () => {
    const { bridge, drops } = served();
    const events: unknown[] = [];
    const unlisten = await bridge.onDragDrop((event) => events.push(event));
    for (const handler of drops) handler();
    unlisten();
    expect(drops.size).toBe(0);
    expect(events).toEqual([{ type: "browser-drop" }]);
  });
});

describe("script-message transport", () => {
  function webkit(reply: (message: string) => Promise<unknown>) {
    const messages: unknown[] = [];
    const host: Record<string, unknown> = {};
    const handler = {
      postMessage: (message: string) => {
        messages.push(JSON.parse(message));
        return reply(message);
      },
    };
    return { bridge: bridgeOver(webkitTransport(handler, host)), messages, host };
  }

  it("sends route, name and arguments, and unwraps the reply", async () => {
    const { bridge, messages } = webkit(() => Promise.resolve('{"ok":true}'));
    await expect(bridge.invoke("path_is_dir", { path: "/x" })).resolves.toBe(true);
    expect(messages).toEqual([{ route: "ipc", name: "path_is_dir", args: { path: "/x" } }]);
  });

  it.each([
    { name: "an error value", reply: '{"err":{"role":"guide","kind":"read","detail":"gone"}}', error: { role: "guide", kind: "read", detail: "gone" } },
    { name: "a malformed reply", reply: "{", error: "malformed reply to me_prepare" },
    { name: "an envelope without a value", reply: "{}", error: "malformed reply to me_prepare" },
  ])("rejects on $name", async ({ reply, error }) => {
    const { bridge } = webkit(() => Promise.resolve(reply));
    await expect(bridge.invoke("me_prepare", {})).rejects.toEqual(error);
  });

  it("decodes bytes and passes a host failure on as text", async () => {
    const bytes = webkit(() => Promise.resolve('{"bytes":"AAEC/w=="}'));
    expect(new Uint8Array((await bytes.bridge.invoke("me_audio", {})) as ArrayBuffer)).toEqual(new Uint8Array([0, 1, 2, 255]));
    const failing = webkit(() => Promise.reject(new Error("handler gone")));
    await expect(failing.bridge.invoke("list_specs")).rejects.toBe("handler gone");
  });

  it("receives events through the host's emit function", async () => {
    const { bridge, host } = webkit(() => Promise.resolve('{"ok":null}'));
    const seen: unknown[] = [];
    await bridge.listen("album-progress", (payload) => seen.push(payload));
    const emit = host.__queltEmit as (event: string, payload: unknown) => void;
    emit("album-progress", { done: 1, total: 4, current: "Intro" });
    emit("menu", "home");
    expect(seen).toEqual([{ done: 1, total: 4, current: "Intro" }]);
  });
});

describe("takeLaunchToken", () => {
  it("keeps the token of the fragment in session storage for later loads of the tab", () => {
    window.history.replaceState(null, "", "/qc?x=1#token=abc_DEF-1&tab=ship");
    sessionStorage.clear();
    expect(takeLaunchToken(window.location, sessionStorage)).toBe("abc_DEF-1");
    expect(sessionStorage.getItem("quelt-qc-token")).toBe("abc_DEF-1");
    window.history.replaceState(null, "", "/");
    expect(takeLaunchToken(window.location, sessionStorage)).toBe("abc_DEF-1");
  });

  it("is empty without a fragment or stored token", () => {
    window.history.replaceState(null, "", "/");
    sessionStorage.clear();
    expect(takeLaunchToken(window.location, sessionStorage)).toBe("");
    expect(takeLaunchToken(window.location, undefined)).toBe("");
  });
});

describe("forgetTokenInAddress", () => {
  const cases = [
    { name: "the token alone leaves no fragment", address: "/?x=1#token=abc", left: "/?x=1" },
    { name: "other fragment keys stay", address: "/qc#token=abc&tab=ship", left: "/qc#tab=ship" },
    { name: "an address without a token is left as it is", address: "/qc#tab=ship", left: "/qc#tab=ship" },
  ];
  it.each(cases)("$name", ({ address, left }) => {
    window.history.replaceState(null, "", address);
    const before = window.history.length;
    forgetTokenInAddress(window.location, window.history);
    expect(`${window.location.pathname}${window.location.search}${window.location.hash}`).toBe(left);
    expect(window.history.length).toBe(before);
  });
});

describe("toDragDropEvent", () => {
  it.each([
    { payload: { type: "enter", paths: ["/a"] }, event: { type: "enter" } },
    { payload: { type: "drop", paths: ["/a", "/b"] }, event: { type: "drop", paths: ["/a", "/b"] } },
    { payload: { type: "drop", paths: [3] }, event: { type: "drop", paths: [] } },
    { payload: { type: "drop" }, event: { type: "drop", paths: [] } },
    { payload: { type: "hover" }, event: undefined },
    { payload: "drop", event: undefined },
  ])("$payload", ({ payload, event }) => {
    expect(toDragDropEvent(payload)).toEqual(event);
  });
});
