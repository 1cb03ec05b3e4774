import { createRoot } from "solid-js";
import { describe, expect, it } from "vitest";

import {
  albumHeadline,
  createAlbumController,
  progressText,
  progressWidth,
  referenceChoices,
  referenceIndexOf,
  type AlbumController,
} from "./album";
import type { AlbumBackend, AlbumProgress, AlbumResult, AlbumRow, AlbumTable } from "./albumBackend";
import type { Unlisten } from "../../bridge";
import { albumRow, albumTable } from "../../testing/albums";
import { deferred, type Deferred } from "../../testing/fakeBridge";

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("albumHeadline", () => {
  const paired = (status: AlbumRow["status"]) => albumRow({ delta_db: 1, status });
  it.each([
    { rows: [], key: "al.head.needTwo", values: { tol: "2.0" } },
    { rows: [paired("skip"), albumRow()], key: "al.head.needTwo", values: { tol: "2.0" } },
    { rows: [paired("pass"), paired("pass"), albumRow()], key: "al.head.ok", values: { n: 2, tol: "2.0" } },
    { rows: [paired("pass"), paired("warn"), paired("warn")], key: "al.head.warn", values: { n: 2, tol: "2.0" } },
  ])("$key for $rows.length rows", ({ rows, key, values }) => {
    expect(albumHeadline(albumTable({ rows }))).toEqual({ key, values });
  });

  it("writes the tolerance with one decimal", () => {
    expect(albumHeadline(albumTable({ tolerance_lu: 1.25 })).values.tol).toBe("1.3");
  });
});

describe("reference choices", () => {
  it("offers only the rows with a difference and reads the table's reference", () => {
    const table = albumTable({
      rows: [
        albumRow({ index: 0, title: "One", delta_db: 1 }),
        albumRow({ index: 1, title: "Two" }),
        albumRow({ index: 2, title: "Three", delta_db: 0 }),
      ],
    });
    expect(referenceChoices(table)).toEqual([
      { index: 0, title: "One" },
      { index: 2, title: "Three" },
    ]);
    expect(referenceIndexOf(table)).toBeUndefined();
    expect(referenceIndexOf({ ...table, reference: { track: 2 } })).toBe(2);
    expect(referenceIndexOf(undefined)).toBeUndefined();
  });
});

describe("progress", () => {
  it.each([
    { progress: undefined, width: 0, text: "" },
    { progress: { done: 3, total: 12, current: "Track Title" }, width: 25, text: "3/12 · Track Title" },
    { progress: { done: 1, total: 0, current: "x" }, width: 0, text: "1/0 · x" },
    { progress: { done: 5, total: 4, current: "late" }, width: 100, text: "5/4 · late" },
  ])("$text is $width %", ({ progress, width, text }) => {
    expect(progressWidth(progress)).toBe(width);
    expect(progressText(progress)).toBe(text);
  });
});

/** A backend whose every call waits for the test to answer it. */
class ScriptedBackend implements AlbumBackend {
  readonly measures: { dir: string; answer: Deferred<AlbumResult> }[] = [];
  readonly tables: { index: number | null; answer: Deferred<AlbumTable> }[] = [];
  readonly exports: { index: number | null; answer: Deferred<string> }[] = [];
  readonly listeners = new Set<(progress: AlbumProgress) => void>();

  albumMeasure(dir: string) {
    const answer = deferred<AlbumResult>();
    this.measures.push({ dir, answer });
    return answer.promise;
  }
  albumTable(index: number | null) {
    const answer = deferred<AlbumTable>();
    this.tables.push({ index, answer });
    return answer.promise;
  }
  exportAlbumReport(index: number | null) {
    const answer = deferred<string>();
    this.exports.push({ index, answer });
    return answer.promise;
  }
  onAlbumProgress(callback: (progress: AlbumProgress) => void): Promise<Unlisten> {
    this.listeners.add(callback);
    return Promise.resolve(() => this.listeners.delete(callback));
  }
  emit(progress: AlbumProgress) {
    for (const listener of [...this.listeners]) listener(progress);
  }
}

function controller(backend: AlbumBackend, opened: string[] = []): AlbumController {
  return createRoot(() =>
    createAlbumController({
      backend,
      chooseFolder: () => Promise.resolve(undefined),
      openReport: async (written) => {
        opened.push(await written);
      },
    }),
  );
}

const threeTracks = (reference: AlbumTable["reference"] = "median") =>
  albumTable({
    reference,
    rows: [0, 1, 2].map((index) => albumRow({ index, title: `T${index + 1}`, delta_db: index })),
  });

/** Measures a folder whose answer is `table`. */
async function measured(album: AlbumController, backend: ScriptedBackend, table = threeTracks()) {
  const run = album.measure("/Albums/A");
  await settle();
  backend.measures.at(-1)?.answer.resolve({ table, skipped: [] });
  await run;
}

describe("album controller", () => {
  it("shows progress while measuring, then the table, and stops listening", async () => {
    const backend = new ScriptedBackend();
    const album = controller(backend);
    const run = album.measure("/Albums/Night Drive");
    await settle();
    expect(album.measuring()).toBe(true);
    expect(album.folder()).toBe("/Albums/Night Drive");
    backend.emit({ done: 1, total: 3, current: "T1" });
    expect(album.progress()).toEqual({ done: 1, total: 3, current: "T1" });

    backend.measures[0]?.answer.resolve({ table: threeTracks({ track: 1 }), skipped: [{ name: "a.txt", reason: "x" }] });
    await run;
    expect(album.measuring()).toBe(false);
    expect(album.table()?.rows).toHaveLength(3);
    expect(album.skipped()).toEqual([{ name: "a.txt", reason: "x" }]);
    expect(album.referenceIndex()).toBe(1);
    expect(backend.listeners.size).toBe(0);
  });

  it("drops every answer and progress event of a measurement a newer one replaced", async () => {
    const backend = new ScriptedBackend();
    const album = controller(backend);
    const first = album.measure("/Albums/First");
    await settle();
    const second = album.measure("/Albums/Second");
    await settle();
    backend.emit({ done: 2, total: 5, current: "late from the first" });
    expect(album.progress()?.current).toBe("late from the first"); // the event names no run

    backend.measures[0]?.answer.resolve({ table: threeTracks(), skipped: [] });
    await first;
    expect(album.table()).toBeUndefined();
    expect(album.measuring()).toBe(true);
    expect(album.folder()).toBe("/Albums/Second");

    backend.measures[1]?.answer.reject("folder could not be read: denied");
    await second;
    expect(album.errorText()).toBe("folder could not be read: denied");
    expect(album.folder()).toBeUndefined();
    expect(album.progress()).toBeUndefined();
    expect(album.measuring()).toBe(false);

    // A late failure of a replaced run does not touch the newer one's table.
    const third = album.measure("/Albums/Third");
    await settle();
    const fourth = album.measure("/Albums/Fourth");
    await settle();
    backend.measures[3]?.answer.resolve({ table: threeTracks(), skipped: [] });
    await fourth;
    backend.measures[2]?.answer.reject("ALBUM_SUPERSEDED: a newer folder is being measured");
    await third;
    expect(album.errorText()).toBeUndefined();
    expect(album.table()?.rows).toHaveLength(3);
    expect(backend.listeners.size).toBe(0);
  });

  it("applies only the latest reference change, and a failed one reverts to the table's reference", async () => {
    const backend = new ScriptedBackend();
    const opened: string[] = [];
    const album = controller(backend, opened);
    await measured(album, backend);

    const toThird = album.changeReference(2);
    const toFirst = album.changeReference(0);
    expect(album.referenceIndex()).toBe(0);
    expect(backend.tables.map((call) => call.index)).toEqual([2, 0]);
    backend.tables[1]?.answer.resolve(threeTracks({ track: 0 }));
    await toFirst;
    backend.tables[0]?.answer.resolve(threeTracks({ track: 2 }));
    await toThird;
    expect(album.table()?.reference).toEqual({ track: 0 });

    const failing = album.changeReference(1);
    expect(album.referenceIndex()).toBe(1);
    backend.tables[2]?.answer.reject("reference track has no measured Atmos/stereo pair");
    await failing;
    expect(album.referenceIndex()).toBe(0);
    expect(album.errorText()).toBe("reference track has no measured Atmos/stereo pair");

    // The export sends the reference the list went back to, then opens the report.
    const exported = album.exportReport();
    expect(album.exporting()).toBe(true);
    expect(album.errorText()).toBeUndefined();
    backend.exports[0]?.answer.resolve("/tmp/quelt-qc-album-A.html");
    await exported;
    expect(backend.exports.map((call) => call.index)).toEqual([0]);
    expect(opened).toEqual(["/tmp/quelt-qc-album-A.html"]);
    expect(album.exporting()).toBe(false);

    // The median is sent as null.
    const toMedian = album.changeReference(undefined);
    backend.tables[3]?.answer.resolve(threeTracks());
    await toMedian;
    expect(backend.tables[3]?.index).toBeNull();
    expect(album.referenceIndex()).toBeUndefined();
  });

  it("drops a reference answer that arrives after a new measurement began", async () => {
    const backend = new ScriptedBackend();
    const album = controller(backend);
    await measured(album, backend);
    const change = album.changeReference(2);
    const next = album.measure("/Albums/B");
    await settle();
    backend.tables[0]?.answer.resolve(threeTracks({ track: 2 }));
    await change;
    expect(album.table()).toBeUndefined();
    backend.measures[1]?.answer.resolve({ table: threeTracks(), skipped: [] });
    await next;
    expect(album.table()?.reference).toBe("median");
  });

  it("shows a failed export and keeps the table", async () => {
    const backend = new ScriptedBackend();
    const album = controller(backend);
    await measured(album, backend);
    const exported = album.exportReport();
    backend.exports[0]?.answer.reject("write report: No space left on device (os error 28)");
    await exported;
    expect(album.errorText()).toBe("write report: No space left on device (os error 28)");
    expect(album.table()).toBeDefined();
    expect(album.exporting()).toBe(false);
  });
});
