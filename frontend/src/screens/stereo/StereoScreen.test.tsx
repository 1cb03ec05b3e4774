import { fireEvent, screen, waitFor } from "@solidjs/testing-library";
import { beforeEach, describe, expect, it } from "vitest";

import type { StereoReport } from "./stereoBackend";
import { StereoScreen } from "./StereoScreen";
import { deferred, FakeBridge } from "../../testing/fakeBridge";
import { renderScreen } from "../../testing/renderScreen";
import { stereoReport } from "../../testing/stereoReports";

const M = "\u2212";

/** Lets every pending answer and its follow-ups run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function backend(measure: (path: string) => unknown = (path) => stereoReport({ path })): FakeBridge {
  return new FakeBridge({
    stereo_measure: (args) => measure(String(args.path)),
    export_stereo_report: (args) => `/tmp/quelt-qc-1000/quelt-qc-stereo-${String(args.path).replace(/^.*\/|\.wav$/g, "")}.html`,
  });
}

/** The Stereo screen on its own. */
function start(bridge: FakeBridge) {
  renderScreen(StereoScreen, bridge);
}

const stereo = () => document.querySelector(".stereo-screen") as HTMLElement;
const tiles = () =>
  [...stereo().querySelectorAll(".st-tiles .meter")].map((tile) => [
    tile.querySelector(".meter-label")?.textContent,
    tile.querySelector(".meter-value")?.textContent,
  ]);
const rows = () => [...stereo().querySelectorAll<HTMLTableRowElement>("tr.st-row")].map((row) => [...row.cells].map((cell) => cell.textContent));

describe("Stereo screen", () => {
  beforeEach(() => localStorage.clear());

  it("measures a dropped master: tiles, headlines, the platform table and the export", async () => {
    const bridge = backend();
    start(bridge);
    expect(screen.getByRole("heading", { name: "Drop a stereo master" })).toBeTruthy();
    bridge.drop("/masters/Song.wav", "/masters/Other.wav");
    await screen.findByText("Song.wav", { selector: ".st-file" });
    expect(bridge.callsOf("stereo_measure")).toEqual([{ path: "/masters/Song.wav" }]);
    expect(stereo().querySelector(".drop-zone")).toBeNull();
    expect(tiles()).toEqual([
      ["Integrated", `${M}11.0 LUFS`],
      ["Loudness Range", "6.2 LU"],
      ["True peak", `${M}0.5 dBTP`],
      ["Sample peak", `${M}0.7 dBFS`],
    ]);
    expect([...stereo().querySelectorAll(".st-headline")].map((line) => line.textContent)).toEqual([
      `${M}11.0 LUFS. Spotify (default setting) will turn it down by 3.0 dB.`,
      `True peak ${M}0.5 dBTP is above Spotify's advice of ${M}2.0 dBTP for this loudness.`,
    ]);
    const table = rows();
    expect(table).toHaveLength(8);
    expect(table[0]).toEqual([
      "Spotify (Normal, default)Loudness normalization",
      `${M}14.0 LUFS`,
      `${M}3.0 dB`,
      `${M}3.5 dBTP`,
      `${M}0.5 / ${M}2.0 dBTP above advice`,
      "support.spotify.com2026-11-05",
    ]);
    // Apple Music publishes nothing: one cell across the four columns.
    const merged = stereo().querySelectorAll("tr.st-row")[4]?.querySelectorAll("td")[1];
    expect([merged?.textContent, merged?.getAttribute("colspan")]).toEqual(["not published", "4"]);
    expect(stereo().querySelector(".pill.fail")?.textContent).toBe("above advice");

    fireEvent.click(screen.getByRole("button", { name: "Export report" }));
    await waitFor(() => expect(bridge.opened).toEqual(["/tmp/quelt-qc-1000/quelt-qc-stereo-Song.html"]));
    expect(bridge.callsOf("export_stereo_report")).toEqual([{ path: "/masters/Song.wav" }]);
  });

  it("a later drop wins over a slower earlier one, and the same path dropped again measures again", async () => {
    const slow = deferred<StereoReport>();
    const bridge = backend((path) => (path === "/m/A.wav" ? slow.promise : stereoReport({ path })));
    start(bridge);
    bridge.drop("/m/A.wav");
    await screen.findByText("A.wav");
    expect(stereo().querySelector(".st-status")?.textContent).toContain("A.wav · Measuring…");
    bridge.drop("/m/B.wav");
    await screen.findByText("B.wav", { selector: ".st-file" });
    slow.resolve(stereoReport({ path: "/m/A.wav" }));
    await settle();
    expect(stereo().querySelector(".st-file")?.textContent).toBe("B.wav");
    expect(stereo().querySelector(".st-status")).toBeNull();

    bridge.drop("/m/B.wav");
    await waitFor(() => expect(bridge.callsOf("stereo_measure")).toHaveLength(3));
  });

  it("a refused file shows the backend's text above the drop zone, and the screen stays usable", async () => {
    const refusal = "Stereo mode reads WAV, BWF or W64 files only (this file is .aiff).";
    const bridge = backend((path) => (path.endsWith(".aiff") ? Promise.reject(refusal) : stereoReport({ path })));
    start(bridge);
    bridge.drop("/m/mix.aiff");
    expect((await screen.findByRole("alert")).textContent).toBe(refusal);
    expect(screen.getByRole("heading", { name: "Drop a stereo master" })).toBeTruthy();

    // A click on the zone opens the file choice with its one filter; the button's click opens it
    // once, not twice.
    bridge.dialogAnswers.push("/m/mix.wav");
    fireEvent.click(screen.getByRole("button", { name: "Choose file…" }));
    await screen.findByText("mix.wav", { selector: ".st-file" });
    expect(bridge.dialogs).toEqual([{ multiple: false, filters: [{ name: "WAV / BWF / W64", extensions: ["wav", "bwf", "w64"] }] }]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a silent file shows dashes, the one silent headline and no platform table", async () => {
    const bridge = backend((path) =>
      stereoReport({ path, integrated_lufs: null, loudness_range_lu: null, true_peak_dbtp: null, sample_peak_dbfs: null }),
    );
    start(bridge);
    bridge.drop("/m/silence.wav");
    await screen.findByText("silence.wav", { selector: ".st-file" });
    expect(tiles().map(([, value]) => value)).toEqual(["\u2014 LUFS", "\u2014 LU", "\u2014 dBTP", "\u2014 dBFS"]);
    expect(stereo().querySelector(".st-headline")?.textContent).toBe("No measurable loudness (silent or too short).");
    expect(stereo().querySelector(".st-table")).toBeNull();
  });
});
