// An in-memory bridge for component tests: scripted command answers, recorded calls, and
// events, drops and dialog answers injected by the test. Every backend module runs on it as on
// the real bridge, so a test scripts only the commands of the part it drives.
import type { Bridge, DragDropEvent, OpenDialogOptions, SaveDialogOptions, Unlisten } from "../bridge";
import { admMaster } from "./analyses";
import type { SpecRow } from "../wire";

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

type Handler = (args: Record<string, unknown>) => unknown;

export class FakeBridge implements Bridge {
  readonly calls: { command: string; args: Record<string, unknown> }[] = [];
  readonly dialogs: OpenDialogOptions[] = [];
  readonly opened: string[] = [];
  readonly copied: string[] = [];
  /** Answers of the next open dialogs, in order; an empty queue answers null (cancelled). */
  readonly dialogAnswers: (string | string[] | null)[] = [];
  readonly saveDialogs: SaveDialogOptions[] = [];
  /** Answers of the next save dialogs, in order: a path, a promise of one, or null (cancelled). */
  readonly saveDialogAnswers: (string | null | Promise<string | null>)[] = [];
  /** Whether the build updates itself, as the test sets it; a build without by default. */
  updates = false;
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(handlers: Record<string, Handler> = {}) {
    for (const [command, handler] of Object.entries(handlers)) this.handlers.set(command, handler);
  }

  /** Sets the answer of a command: a value, a promise, or a function of the arguments. */
  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) return Promise.reject(`Command ${command} not found`);
    return Promise.resolve().then(() => handler(args));
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(handler);
    const owned = set;
    return Promise.resolve(() => {
      owned.delete(handler);
    });
  }

  onDragDrop(handler: (event: DragDropEvent) => void): Promise<Unlisten> {
    return this.listen("drag-drop", (payload) => handler(payload as DragDropEvent));
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  drop(...paths: string[]): void {
    this.emit("drag-drop", { type: "drop", paths });
  }

  openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
    this.dialogs.push(options);
    return Promise.resolve(this.dialogAnswers.shift() ?? null);
  }

  saveDialog(options: SaveDialogOptions): Promise<string | null> {
    this.saveDialogs.push(options);
    return Promise.resolve(this.saveDialogAnswers.shift() ?? null);
  }

  openUrl(url: string): Promise<void> {
    this.opened.push(url);
    return Promise.resolve();
  }

  openPath(path: string): Promise<void> {
    this.opened.push(path);
    return Promise.resolve();
  }

  appName(): Promise<string> {
    return Promise.resolve("QUELT QC");
  }

  appVersion(): Promise<string> {
    return Promise.resolve("1.0.15");
  }

  updatesConfigured(): Promise<boolean> {
    return Promise.resolve(this.updates);
  }

  writeClipboard(text: string): Promise<void> {
    this.copied.push(text);
    return Promise.resolve();
  }
}

const spec = (id: string, name: string, group: string, netflix?: boolean): SpecRow =>
  netflix === undefined
    ? { id, name, note: "", group }
    : { id, name, note: "", group, netflix_accepts_pcm: netflix };

/** A catalogue in backend order, with Netflix rows. */
export const SPECS_WITH_NETFLIX: SpecRow[] = [
  spec("apple-music", "Apple Music Spatial Audio", "music"),
  spec("sony-360", "Sony Music Atmos", "music"),
  spec("netflix-film-atmos", "Netflix Branded: Film Atmos", "film", false),
  spec("netflix-series-pcm", "Netflix Branded: Series PCM", "film", true),
  spec("amazon-film", "Amazon Film", "film"),
  spec("eclipsa-iamf", "Eclipsa IAMF", "eclipsa"),
];

/** A catalogue without "apple-music" and without Netflix rows. */
export const SPECS_WITHOUT_APPLE: SpecRow[] = [
  spec("umg-atmos", "UMG Atmos", "music"),
  spec("dolby-music", "Dolby Music", "music"),
  spec("broadcast", "Broadcast 5.1", "film"),
];

/**
 * The bridge of a page start: the catalogue with Netflix rows, no folders, no background, the
 * menu taken, and every QC run answered with an ADM master of that path; `handlers` add to it or
 * replace some.
 */
export function pageBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  return new FakeBridge({
    list_specs: () => SPECS_WITH_NETFLIX,
    path_is_dir: () => false,
    background_get: () => new ArrayBuffer(0),
    apply_menu: () => null,
    check_file: (args) => admMaster(String(args.path)),
    ...handlers,
  });
}
