import { describe, expect, it } from "vitest";

import { albumBackendOver, type AlbumProgress } from "./albumBackend";
import { albumRow, albumTable } from "../../testing/albums";
import { FakeBridge } from "../../testing/fakeBridge";

describe("albumBackend", () => {
  it("refuses answers without the table's form and fills what a row leaves out", async () => {
    const bridge = new FakeBridge({
      album_measure: () => ({ table: { rows: [{ title: "Only a title", status: "odd" }] }, skipped: [{ name: "x" }, 3] }),
      album_table: () => ({ rows: "none" }),
      export_album_report: () => 42,
    });
    const backend = albumBackendOver(bridge);
    expect(await backend.albumMeasure("/a")).toEqual({
      // Keys that are missing read as nothing measured, an unknown status as skip.
      table: albumTable({ rows: [albumRow({ title: "Only a title" })], tolerance_lu: null, tolerance_provisional: false }),
      skipped: [{ name: "x", reason: "" }],
    });
    await expect(backend.albumTable(null)).rejects.toBe("album_table: unexpected answer (no rows)");
    await expect(backend.exportAlbumReport(1)).rejects.toBe("export_album_report: unexpected answer (not a path)");
    expect(bridge.calls.map((call) => call.args)).toEqual([{ dir: "/a" }, { referenceIndex: null }, { referenceIndex: 1 }]);
  });

  it("passes on progress payloads of the event's form until it stops listening", async () => {
    const bridge = new FakeBridge();
    const seen: AlbumProgress[] = [];
    const stop = await albumBackendOver(bridge).onAlbumProgress((progress) => seen.push(progress));
    bridge.emit("album-progress", { done: 1, total: 2, current: "One" });
    bridge.emit("album-progress", { done: "2" });
    stop();
    bridge.emit("album-progress", { done: 2, total: 2, current: "Two" });
    expect(seen).toEqual([{ done: 1, total: 2, current: "One" }]);
  });
});
