import { afterEach, beforeEach, describe, expect, it } from "vitest";

import {
  asListing,
  chooserRows,
  createPageChooser,
  errorDetail,
  errorLineText,
  lastFolderOf,
  listingFailure,
  parentFolder,
  rememberedFolder,
  startPlaces,
  typedPath,
  type ChooserMode,
  type Listing,
} from "./chooser";
import type { DialogFilter } from "../bridge";
import { setLanguage } from "../i18n/i18n";

const WAV: DialogFilter = { name: "WAV", extensions: ["wav", "bwf"] };
const ENTRIES = [
  { name: "Take 10.wav", folder: false },
  { name: "notes.txt", folder: false },
  { name: ".cache", folder: true },
  { name: "take 2.WAV", folder: false },
  { name: "Stems", folder: true },
  { name: ".hidden.wav", folder: false },
  { name: "archive", folder: true },
  { name: "mix.BWF", folder: false },
  { name: "wav", folder: false },
];

describe("chooserRows", () => {
  const cases: { name: string; mode: ChooserMode; filter?: DialogFilter; rows: string[]; dim: string[] }[] = [
    {
      name: "the filter takes extensions in any case; folders first, names in natural order, hidden left out",
      mode: "file",
      filter: WAV,
      rows: ["archive", "Stems", "mix.BWF", "take 2.WAV", "Take 10.wav"],
      dim: [],
    },
    {
      name: "without a filter every file shows",
      mode: "files",
      rows: ["archive", "Stems", "mix.BWF", "notes.txt", "take 2.WAV", "Take 10.wav", "wav"],
      dim: [],
    },
    { name: "\"*\" takes every file", mode: "save", filter: { name: "All", extensions: ["*"] }, rows: ["archive", "Stems", "mix.BWF", "notes.txt", "take 2.WAV", "Take 10.wav", "wav"], dim: [] },
    {
      name: "a folder chooser shows its files dimmed",
      mode: "folder",
      filter: WAV,
      rows: ["archive", "Stems", "mix.BWF", "notes.txt", "take 2.WAV", "Take 10.wav", "wav"],
      dim: ["mix.BWF", "notes.txt", "take 2.WAV", "Take 10.wav", "wav"],
    },
  ];
  it.each(cases)("$name", ({ mode, filter, rows, dim }) => {
    const shown = chooserRows(ENTRIES, mode, filter);
    expect(shown.map((row) => row.name)).toEqual(rows);
    expect(shown.filter((row) => !row.choosable).map((row) => row.name)).toEqual(dim);
  });
});

describe("paths", () => {
  it.each([
    { path: "/", parent: undefined },
    { path: "/music", parent: "/" },
    { path: "/music/album/", parent: "/music" },
    { path: "/music/album/01.wav", parent: "/music/album" },
  ])("the folder of $path is $parent", ({ path, parent }) => {
    expect(parentFolder(path)).toBe(parent);
  });

  it.each([
    { typed: "  ", path: "/music" },
    { typed: "/srv/x", path: "/srv/x" },
    { typed: "~", path: "~" },
    { typed: "~/Masters", path: "~/Masters" },
    { typed: "album/01.wav", path: "/music/album/01.wav" },
  ])("typed \"$typed\" in /music names $path", ({ typed, path }) => {
    expect(typedPath("/music", typed)).toBe(path);
  });

  it("joins a typed name to the root folder with one slash", () => {
    expect(typedPath("/", "a")).toBe("/a");
  });
});

describe("where the chooser starts", () => {
  it("tries the default path as a folder, then as a file in its folder, then the last folder, then home", () => {
    expect(startPlaces("/out/strip.wav", "/last")).toEqual([
      { folder: "/out/strip.wav" },
      { folder: "/out", name: "strip.wav" },
      { folder: "/last" },
      { folder: "" },
    ]);
    expect(startPlaces(undefined, undefined)).toEqual([{ folder: "" }]);
  });

  it("remembers the folder of each choice: a chosen folder itself, else the first file's folder", () => {
    expect(lastFolderOf("folder", "/deliveries/2024")).toBe("/deliveries/2024");
    expect(lastFolderOf("files", ["/s/e1.wav", "/t/e2.wav"])).toBe("/s");
    expect(lastFolderOf("save", "/out/x.wav")).toBe("/out");
    expect(lastFolderOf("files", [])).toBeUndefined();
  });
});

describe("createPageChooser", () => {
  beforeEach(() => localStorage.clear());
  const list = (path: string): Promise<Listing> => Promise.resolve({ path, entries: [], more: 0, not_utf8: 0 });

  it("shows dialogs one at a time in the order asked, and remembers where a choice was made", async () => {
    const chooser = createPageChooser();
    const first = chooser.open({ multiple: true, filters: [WAV] }, list);
    const second = chooser.save({ defaultPath: "/out/a.wav" }, list);
    const shown = chooser.shown();
    expect(shown?.mode).toBe("files");
    expect(shown?.filters).toEqual([WAV]);
    shown?.finish(["/s/e1.wav", "/s/e2.wav"]);
    await expect(first).resolves.toEqual(["/s/e1.wav", "/s/e2.wav"]);
    expect(rememberedFolder()).toBe("/s");

    expect(chooser.shown()?.mode).toBe("save");
    expect(chooser.shown()?.defaultPath).toBe("/out/a.wav");
    chooser.shown()?.finish(null);
    await expect(second).resolves.toBeNull();
    expect(chooser.shown()).toBeUndefined();
    expect(rememberedFolder()).toBe("/s");
  });

  it("a folder dialog wants folders and takes no file filter", () => {
    const chooser = createPageChooser();
    void chooser.open({ directory: true, multiple: false, filters: [WAV] }, list);
    expect(chooser.shown()?.mode).toBe("folder");
    expect(chooser.shown()?.filters).toEqual([]);
  });
});

describe("asListing", () => {
  it("takes the host's listing and refuses anything else", () => {
    const listing = { path: "/m", entries: [{ name: "a.wav", folder: false }], more: 0, not_utf8: 2 };
    expect(asListing(listing)).toEqual(listing);
    const counts = { more: 0, not_utf8: 0 };
    for (const bad of [
      null,
      { path: "/m", ...counts },
      { path: "/m", entries: [{ name: 1, folder: false }], ...counts },
      { path: 2, entries: [], ...counts },
      { path: "/m", entries: [] },
      { path: "/m", entries: [], more: -1, not_utf8: 0 },
      { path: "/m", entries: [], more: 0, not_utf8: "1" },
    ]) {
      expect(() => asListing(bad)).toThrow("list_folder: unexpected answer");
    }
  });
});

describe("listingFailure", () => {
  afterEach(() => setLanguage("en"));

  it.each([
    { folder: "/no/such", failure: "list /no/such: No such file or directory (os error 2)", said: "There is no folder /no/such." },
    { folder: "/etc/passwd/", failure: "list /etc/passwd: Not a directory (os error 20)", said: "There is no folder /etc/passwd." },
    { folder: "/etc/passwd", failure: "list /etc/passwd: not a folder", said: "There is no folder /etc/passwd." },
    {
      folder: "/root",
      failure: "list /root: Permission denied (os error 13)",
      said: "The folder /root cannot be opened.",
      detail: "list /root: Permission denied (os error 13)",
    },
    // Not the listing's own failure: said as it came.
    { folder: "/x", failure: "QUELT QC could not be reached.", said: "QUELT QC could not be reached." },
    { folder: "/x", failure: "list /x: Permission denied (os error 2) or so", said: "The folder /x cannot be opened.", detail: "list /x: Permission denied (os error 2) or so" },
  ])("$failure", ({ folder, failure, said, detail }) => {
    const error = listingFailure(folder, failure);
    expect(errorLineText(error)).toBe(said);
    expect(errorDetail(error)).toBe(detail);
  });

  it("says it in the language shown, also after a switch", () => {
    const error = listingFailure("/no/such", "list /no/such: No such file or directory (os error 2)");
    setLanguage("ja");
    expect(errorLineText(error)).toBe("フォルダ /no/such はありません。");
  });
});
