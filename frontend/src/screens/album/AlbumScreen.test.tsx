import { fireEvent, screen, waitFor, within } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import type { AlbumTable } from "./albumBackend";
import { AlbumScreen } from "./AlbumScreen";
import { setLanguage, t } from "../../i18n/i18n";
import { albumRow, albumTable } from "../../testing/albums";
import { deferred, FakeBridge } from "../../testing/fakeBridge";
import { renderScreen } from "../../testing/renderScreen";

const NIGHT_DRIVE = albumTable({
  reference_delta_db: 1.5,
  note: "Atmos loudness was measured on different bases across tracks (render-5.1-bed, render-7.1.4); part of a difference can come from the measurement basis rather than the mix.",
  rows: [
    albumRow({
      index: 0,
      title: "01 Opening",
      stereo_lufs: -14.04,
      atmos_lufs: -12.5,
      atmos_basis: "render-5.1-bed",
      delta_db: 1.54,
      deviation_db: 0.04,
      status: "pass",
    }),
    albumRow({
      index: 1,
      title: "02 Night Drive",
      stereo_lufs: -14,
      atmos_lufs: -9.5,
      atmos_basis: "render-7.1.4",
      delta_db: 4.5,
      deviation_db: 3,
      status: "warn",
    }),
    albumRow({ index: 2, title: "03 Interlude", stereo_lufs: -20, note: "no Atmos counterpart found" }),
    albumRow({
      index: 3,
      title: "04 Home",
      stereo_lufs: -14,
      atmos_lufs: -12.54,
      atmos_basis: "render-5.1-bed",
      delta_db: 1.46,
      deviation_db: -0.04,
      status: "pass",
    }),
  ],
});

function bridgeWith(table: AlbumTable = NIGHT_DRIVE): FakeBridge {
  return new FakeBridge({
    album_measure: () => ({ table, skipped: [{ name: "trailer.mp4", reason: "not a WAV, BWF or W64 file" }] }),
    album_table: (args) => ({ ...table, reference: args.referenceIndex === null ? "median" : { track: args.referenceIndex } }),
    export_album_report: () => "/tmp/quelt-qc-1000/quelt-qc-album-Night Drive.html",
  });
}

/** The Album screen on its own. */
function openAlbumTab(bridge: FakeBridge) {
  renderScreen(AlbumScreen, bridge);
}

async function dropAlbum(bridge: FakeBridge, folder = "/Albums/Night Drive") {
  bridge.drop(folder);
  await waitFor(() => expect(document.querySelector(".al-table")).not.toBeNull());
}

const cellsOf = (row: Element) => [...row.querySelectorAll("td")].map((cell) => cell.textContent);
const referenceList = () => document.querySelector<HTMLSelectElement>(".al-ref") as HTMLSelectElement;
const text = (selector: string) => document.querySelector(selector)?.textContent;

describe("Album screen", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => setLanguage("en"));

  it("offers a folder, measures it with progress and shows the table", async () => {
    const answer = deferred<unknown>();
    const bridge = bridgeWith().on("album_measure", () => answer.promise);
    bridge.dialogAnswers.push("/Albums/Night Drive");
    openAlbumTab(bridge);
    expect(text(".dz-title")).toBe("Drop an album folder");
    const zone = document.querySelector(".dropzone") as HTMLElement;
    fireEvent.click(within(zone).getByRole("button", { name: "Choose folder…" }));
    await waitFor(() => expect(bridge.callsOf("album_measure")).toEqual([{ dir: "/Albums/Night Drive" }]));
    expect(bridge.dialogs).toEqual([{ directory: true, multiple: false }]);
    expect(text(".al-phase")).toBe("Night Drive · Measuring…");
    expect(document.querySelector(".dropzone")).toBeNull();

    await waitFor(() => expect(bridge.listenerCount("album-progress")).toBe(1));
    bridge.emit("album-progress", { done: 3, total: 12, current: "Track Title" });
    expect(text(".al-phase")).toBe("Night Drive · Measuring… 3/12 · Track Title");
    expect((document.querySelector(".al-bar-fill") as HTMLElement).style.width).toBe("25%");

    answer.resolve({ table: NIGHT_DRIVE, skipped: [{ name: "trailer.mp4", reason: "not a WAV, BWF or W64 file" }] });
    await waitFor(() => expect(document.querySelector(".al-table")).not.toBeNull());
    expect(bridge.listenerCount("album-progress")).toBe(0);
    expect(document.querySelector(".al-progress")).toBeNull();

    expect(text(".al-dir")).toBe("Night Drive");
    expect(text(".al-headline")).toBe("1 track(s) drift more than ±2.0 LU from the album's Atmos/stereo relationship.");
    expect(text(".al-tnote")).toBe(NIGHT_DRIVE.note);
    expect(text(".al-ref-delta")).toBe("Reference difference +1.5 dB");
    expect(text(".al-tol")).toBe("Tolerance ±2.0 LU");
    expect(text(".al-provisional")).toBe("provisional");
    expect([...referenceList().options].map((option) => [option.value, option.textContent])).toEqual([
      ["median", "Median of the album"],
      ["0", "Track 1 · 01 Opening"],
      ["1", "Track 2 · 02 Night Drive"],
      ["3", "Track 4 · 04 Home"],
    ]);
    expect(referenceList().value).toBe("median");

    const rows = [...document.querySelectorAll(".al-table tbody tr")];
    expect(rows.map((row) => row.className)).toEqual(["al-row pass", "al-row warn", "al-row skip", "al-row pass"]);
    expect(rows.map(cellsOf)).toEqual([
      ["1", "01 Opening", "\u221214.0", "\u221212.5render-5.1-bed", "+1.5", "+0.0", "PASS", ""],
      ["2", "02 Night Drive", "\u221214.0", "\u22129.5render-7.1.4", "+4.5", "+3.0", "WARN", ""],
      ["3", "03 Interlude", "\u221220.0", "\u2014", "\u2014", "\u2014", "SKIP", "no Atmos counterpart found"],
      ["4", "04 Home", "\u221214.0", "\u221212.5render-5.1-bed", "+1.5", "\u22120.0", "PASS", ""],
    ]);
    expect(rows[0]?.querySelector(".al-note")).toBeNull();
    expect(rows[1]?.querySelector(".pill.warn")).not.toBeNull();

    const skipped = document.querySelector("details.al-skipped") as HTMLDetailsElement;
    expect(skipped.open).toBe(false);
    expect(within(skipped).getByText("trailer.mp4").nextElementSibling?.textContent).toBe("not a WAV, BWF or W64 file");
  });

  it("with one paired track says it needs two, offers only the median and shows no table note", async () => {
    // Fewer than two differences: the backend compares nothing and sends no difference at all.
    const single = albumTable({
      rows: [
        albumRow({ index: 0, title: "Solo", stereo_lufs: -14, atmos_lufs: -12, atmos_basis: "render-7.1.4" }),
        albumRow({ index: 1, title: "Alone", atmos_lufs: -12, atmos_basis: "render-7.1.4", note: "no stereo counterpart found" }),
      ],
    });
    const bridge = bridgeWith(single);
    openAlbumTab(bridge);
    await dropAlbum(bridge);
    expect(text(".al-headline")).toBe("Need at least two paired tracks to compare.");
    expect(text(".al-ref-delta")).toBe("Reference difference \u2014 dB");
    expect([...document.querySelectorAll(".al-table .pill")].map((pill) => pill.textContent)).toEqual(["SKIP", "SKIP"]);
    expect(referenceList().options).toHaveLength(1);
    expect(document.querySelector(".al-tnote")).toBeNull();
  });

  it("sends the chosen reference, goes back after a refusal and exports with the reference shown", async () => {
    const bridge = bridgeWith();
    openAlbumTab(bridge);
    await dropAlbum(bridge);

    fireEvent.change(referenceList(), { target: { value: "3" } });
    await waitFor(() => expect(bridge.callsOf("album_table")).toEqual([{ referenceIndex: 3 }]));
    fireEvent.change(referenceList(), { target: { value: "median" } });
    await waitFor(() => expect(bridge.callsOf("album_table")).toHaveLength(2));
    expect(bridge.callsOf("album_table")[1]).toEqual({ referenceIndex: null });

    fireEvent.change(referenceList(), { target: { value: "1" } });
    await waitFor(() => expect(bridge.callsOf("album_table")).toHaveLength(3));
    await new Promise((resolve) => setTimeout(resolve, 0)); // the table for track 2 is shown
    bridge.on("album_table", () => Promise.reject("reference track has no measured Atmos/stereo pair"));
    fireEvent.change(referenceList(), { target: { value: "0" } });
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("reference track has no measured Atmos/stereo pair");
    expect(referenceList().value).toBe("1");
    expect(document.querySelector(".al-table")).not.toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Export report" }));
    await waitFor(() => expect(bridge.opened).toEqual(["/tmp/quelt-qc-1000/quelt-qc-album-Night Drive.html"]));
    expect(bridge.callsOf("export_album_report")).toEqual([{ referenceIndex: 1 }]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a second folder dropped while the first is measured shows only the second's table", async () => {
    const first = deferred<unknown>();
    const second = albumTable({ rows: [albumRow({ index: 0, title: "From the second" })] });
    const bridge = bridgeWith().on("album_measure", (args) =>
      args.dir === "/Albums/First" ? first.promise : { table: second, skipped: [] },
    );
    openAlbumTab(bridge);
    bridge.drop("/Albums/First");
    await waitFor(() => expect(bridge.callsOf("album_measure")).toHaveLength(1));
    bridge.drop("/Albums/Second");
    await waitFor(() => expect(text(".al-table tbody .nm")).toBe("From the second"));
    first.resolve({ table: NIGHT_DRIVE, skipped: [] });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(text(".al-table tbody .nm")).toBe("From the second");
    expect(text(".al-dir")).toBe("Second");
    expect(document.querySelector(".al-skipped")).toBeNull();
  });

  it("a failed measurement brings the drop zone back under its error", async () => {
    const bridge = bridgeWith().on("album_measure", () => Promise.reject("Not a directory (os error 20)"));
    openAlbumTab(bridge);
    bridge.drop("/Albums/cover.jpg");
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("Not a directory (os error 20)");
    await waitFor(() => expect(document.querySelector(".dropzone")).not.toBeNull());
    expect(document.querySelector(".al-progress")).toBeNull();
  });

  it("reads the tab in another language, with the status words as they are", async () => {
    setLanguage("ja");
    const bridge = bridgeWith();
    openAlbumTab(bridge);
    await dropAlbum(bridge);
    expect(text(".al-table th:nth-child(2)")).toBe(t("al.th.track"));
    expect(t("al.th.track")).not.toBe("Track");
    expect([...document.querySelectorAll(".al-table .pill")].map((pill) => pill.textContent)).toEqual([
      "PASS",
      "WARN",
      "SKIP",
      "PASS",
    ]);
  });
});
