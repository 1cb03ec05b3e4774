// The served page's own file chooser. A browser page cannot reach the desktop's file chooser, so
// under `quelt-qc-gui --serve` the host answers every open and save dialog with
// {"chooser": "page"} and the page asks the user itself, browsing the folders through the host's
// `list_folder` service. This module holds the dialogs waiting to be shown and the rules the
// chooser follows: which entries it shows, the paths it builds, and the folder it starts in.
import { createSignal, type Accessor } from "solid-js";

import type { DialogFilter, OpenDialogOptions, SaveDialogOptions } from "../bridge";
import type { TranslationKey } from "../i18n/en";
import { t } from "../i18n/i18n";
import { fillPlaceholders } from "../shared/format";
import { readStored, STORAGE_KEYS, writeStored } from "../shared/storage";

/** One file, several files, a folder, or where to save. */
export type ChooserMode = "file" | "files" | "folder" | "save";

export interface ListingEntry {
  name: string;
  folder: boolean;
}

/**
 * A folder's files and folders as the host lists them; `path` is absolute and normalised. The
 * host looks at a bounded number of names: `more` counts the ones past the bound, which the user
 * reaches by typing the beginning of a name, and `not_utf8` the names it could not send.
 */
export interface Listing {
  path: string;
  entries: ListingEntry[];
  more: number;
  not_utf8: number;
}

/** What a dialog answers: a path, a list of paths (an open dialog with `multiple`), or null. */
export type ChooserAnswer = string | string[] | null;

export interface ChooserRequest {
  mode: ChooserMode;
  /** The answer is a list (an open dialog with `multiple`), even of one folder. */
  multiple: boolean;
  title?: string;
  defaultPath?: string;
  filters: DialogFilter[];
  /**
   * Lists a folder: an absolute path, "~" or "~/…"; "" is the home folder. With a prefix, only
   * the names that begin with it.
   */
  list(path: string, prefix?: string): Promise<Listing>;
  /** Answers the dialog; the chooser shows the next one, if any. */
  finish(answer: ChooserAnswer): void;
}

export interface PageChooser {
  /** The dialog shown now: the oldest one not answered yet. */
  shown: Accessor<ChooserRequest | undefined>;
  open(options: OpenDialogOptions, list: ChooserRequest["list"]): Promise<ChooserAnswer>;
  save(options: SaveDialogOptions, list: ChooserRequest["list"]): Promise<string | null>;
}

/** The host's answer to a dialog that the page is to show itself. */
export function isPageChooserAnswer(value: unknown): boolean {
  return value !== null && typeof value === "object" && "chooser" in value && value.chooser === "page";
}

export function asListing(value: unknown): Listing {
  const fail = (): never => {
    throw "list_folder: unexpected answer";
  };
  if (value === null || typeof value !== "object" || !("path" in value) || !("entries" in value)) return fail();
  if (!("more" in value) || !("not_utf8" in value)) return fail();
  const { path, entries, more, not_utf8 } = value;
  if (typeof path !== "string" || !Array.isArray(entries) || !isCount(more) || !isCount(not_utf8)) return fail();
  const checked = entries.map((entry: unknown): ListingEntry => {
    if (entry === null || typeof entry !== "object" || !("name" in entry) || !("folder" in entry)) return fail();
    const { name, folder } = entry;
    if (typeof name !== "string" || typeof folder !== "boolean") return fail();
    return { name, folder };
  });
  return { path, entries: checked, more, not_utf8 };
}

const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

/** Dialogs are shown one at a time, in the order they were asked for. */
export function createPageChooser(): PageChooser {
  const [queue, setQueue] = createSignal<ChooserRequest[]>([]);
  const ask = (request: Omit<ChooserRequest, "finish">) =>
    new Promise<ChooserAnswer>((resolve) => {
      const entry: ChooserRequest = {
        ...request,
        finish: (answer) => {
          setQueue((waiting) => waiting.filter((other) => other !== entry));
          if (answer !== null) rememberFolder(lastFolderOf(request.mode, answer));
          resolve(answer);
        },
      };
      setQueue((waiting) => [...waiting, entry]);
    });
  return {
    shown: () => queue()[0],
    open(options, list) {
      let mode: ChooserMode = "file";
      if (options.directory) mode = "folder";
      else if (options.multiple) mode = "files";
      return ask({
        mode,
        multiple: options.multiple === true,
        title: options.title,
        defaultPath: options.defaultPath,
        filters: options.directory ? [] : (options.filters ?? []),
        list,
      });
    },
    async save(options, list) {
      const answer = await ask({
        mode: "save",
        multiple: false,
        title: options.title,
        defaultPath: options.defaultPath,
        filters: options.filters ?? [],
        list,
      });
      return typeof answer === "string" ? answer : null;
    },
  };
}

/** The folder a chosen answer was chosen in: a chosen folder itself, else the first file's folder. */
export function lastFolderOf(mode: ChooserMode, answer: string | string[]): string | undefined {
  const first = Array.isArray(answer) ? answer[0] : answer;
  if (first === undefined) return undefined;
  return mode === "folder" ? first : parentFolder(first);
}

function rememberFolder(folder: string | undefined): void {
  if (folder !== undefined) writeStored(STORAGE_KEYS.chooserFolder, folder);
}

export function rememberedFolder(): string | undefined {
  return readStored(STORAGE_KEYS.chooserFolder) ?? undefined;
}

/** Where the chooser tries to start, in order; `name` is a file to preselect or the name to save as. */
export interface StartPlace {
  folder: string;
  name?: string;
}

/**
 * The dialog's default path (a folder, or a file in its folder), then the folder of the last
 * choice, then the home folder ("").
 */
export function startPlaces(defaultPath: string | undefined, remembered: string | undefined): StartPlace[] {
  const places: StartPlace[] = [];
  if (defaultPath) {
    places.push({ folder: defaultPath });
    const parent = parentFolder(defaultPath);
    const name = defaultPath.slice(defaultPath.lastIndexOf("/") + 1);
    if (name !== "") places.push({ folder: parent ?? "", name });
  }
  if (remembered) places.push({ folder: remembered });
  places.push({ folder: "" });
  return places;
}

/** The file's extension matches one of the filter's, in any letter case; "*" matches every file. */
export function matchesFilter(name: string, filter: DialogFilter | undefined): boolean {
  if (!filter || filter.extensions.length === 0) return true;
  const dot = name.lastIndexOf(".");
  const extension = dot > 0 ? name.slice(dot + 1).toLowerCase() : undefined;
  return filter.extensions.some((wanted) => wanted === "*" || wanted.toLowerCase() === extension);
}

export interface ChooserRow extends ListingEntry {
  /** A folder can always be entered; a file can be chosen unless a folder is wanted. */
  choosable: boolean;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

/**
 * The rows of a listing as the chooser shows them: hidden names (a leading dot) left out, files
 * the filter does not take left out, folders first, names in natural order ("Take 2" before
 * "Take 10"). A folder chooser shows the files dimmed, as landmarks it cannot choose.
 */
export function chooserRows(entries: readonly ListingEntry[], mode: ChooserMode, filter: DialogFilter | undefined): ChooserRow[] {
  return entries
    .filter((entry) => !entry.name.startsWith("."))
    .filter((entry) => entry.folder || mode === "folder" || matchesFilter(entry.name, filter))
    .map((entry) => ({ ...entry, choosable: entry.folder || mode !== "folder" }))
    .sort((a, b) => Number(b.folder) - Number(a.folder) || collator.compare(a.name, b.name));
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? `${folder}${name}` : `${folder}/${name}`;
}

/** The folder holding `path`; none for the root. */
export function parentFolder(path: string): string | undefined {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, "") : path;
  if (trimmed === "/" || trimmed === "") return undefined;
  const slash = trimmed.lastIndexOf("/");
  if (slash < 0) return undefined;
  return slash === 0 ? "/" : trimmed.slice(0, slash);
}

/** What a typed path names: absolute and home paths as typed, anything else inside `current`. */
export function typedPath(current: string, typed: string): string {
  const text = typed.trim();
  if (text === "") return current;
  if (text.startsWith("/") || text === "~" || text.startsWith("~/")) return text;
  return joinPath(current, text);
}

/**
 * What the chooser's error line says: a sentence of the page's, drawn in the language shown, with
 * the host's own words under it as a detail; or a text as it came.
 */
export type ChooserError = { sentence: TranslationKey; values: Record<string, string>; detail?: string } | { text: string };

export function errorLineText(error: ChooserError): string {
  return "text" in error ? error.text : fillPlaceholders(t(error.sentence), error.values);
}

export const errorDetail = (error: ChooserError): string | undefined => ("text" in error ? undefined : error.detail);

// The system's errors that mean a path names no folder: ENOENT, ENOTDIR.
const NO_SUCH_FOLDER = new Set([2, 20]);

/**
 * Why `folder` could not be listed, from the host's failure. The host words a listing's failure
 * as "list {folder}: {reason}", a system's reason ending "(os error {errno})": a folder that is
 * not there is said so, any other listing failure says the folder cannot be opened with the
 * host's text as its detail. A failure of another kind (the page lost its host) is said as it is.
 */
export function listingFailure(folder: string, failure: string): ChooserError {
  if (!failure.startsWith("list ")) return { text: failure };
  const values = { folder: folder.length > 1 ? folder.replace(/\/+$/, "") : folder };
  const errno = /\(os error (\d+)\)$/.exec(failure)?.[1];
  if ((errno !== undefined && NO_SUCH_FOLDER.has(Number(errno))) || failure.endsWith(": not a folder")) {
    return { sentence: "chooser.noFolder", values };
  }
  return { sentence: "chooser.cannotOpen", values, detail: failure };
}
