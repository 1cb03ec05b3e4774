import { fireEvent, screen, waitFor, within } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { seriesStoreText, newSeason, type SeriesStore } from "./seriesStore";
import { SeriesScreen } from "./SeriesScreen";
import { deferred, FakeBridge } from "../../testing/fakeBridge";
import { renderScreen } from "../../testing/renderScreen";

const V2 = "quelt-qc-series-v2";
const V1 = "quelt-qc-series-v1";

/** A measurement as `series_measure` answers it, its loudness chosen by the file name. */
function measured(path: string, basis: string) {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const levels: Record<string, number | null> = { "ep01.wav": -23, "ep02.wav": -25.5, "ep03.wav": -24, "silent.wav": null };
  return { file_name: name, integrated_lufs: levels[name] ?? -22, loudness_range_lu: 6, true_peak_dbtp: -2, basis };
}

function backend(): FakeBridge {
  return new FakeBridge({
    path_is_dir: (args) => String(args.path).endsWith("/Season"),
    series_list_files: () => ["/m/Season/ep01.wav", "/m/Season/ep02.wav"],
    series_measure: (args) => measured(String(args.path), args.source === "surround" ? "surround-51" : "render-5.1-bed"),
    stereo_measure: (args) => measured(String(args.path), "stereo-direct"),
  });
}

/** Starts the Series screen on its own. */
function start(bridge: FakeBridge) {
  return renderScreen(SeriesScreen, bridge);
}

async function createSeason(name: string) {
  fireEvent.input(screen.getByRole("textbox", { name: "Series and season name" }), { target: { value: name } });
  fireEvent.click(screen.getByRole("button", { name: "Create season" }));
  await screen.findByRole("group", { name: "Delivery version" });
}

async function pickFiles(bridge: FakeBridge, paths: string[]) {
  bridge.dialogAnswers.push(paths);
  fireEvent.click(screen.getByRole("button", { name: "Choose episode files…" }));
  await waitFor(() => expect(document.querySelectorAll(".series-pending-row")).toHaveLength(new Set(paths).size));
}

const measureButton = () => screen.getByRole("button", { name: "Measure and save" }) as HTMLButtonElement;
const pendingNames = () => [...document.querySelectorAll(".series-pending-row .series-file")].map((e) => e.textContent);
const tableRows = () =>
  [...document.querySelectorAll(".series-table tbody tr")].map((row) => [...row.children].map((cell) => cell.textContent));
const messages = () => [...document.querySelectorAll(".filecard.err li")].map((item) => item.textContent);
const stored = () => JSON.parse(localStorage.getItem(V2) ?? "null") as SeriesStore | null;

describe("Series screen", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.restoreAllMocks());

  it("measures picked episodes, saves them and shows them again after a restart", async () => {
    const bridge = backend();
    const view = start(bridge);
    await createSeason("  Show S1  ");
    fireEvent.click(screen.getByRole("button", { name: "5.1 Surround" }));
    await pickFiles(bridge, ["/m/Show_S01E01.wav", "/m/ep02.wav", "/m/Show_S01E01.wav"]);
    expect(pendingNames()).toEqual(["Show_S01E01.wav", "ep02.wav"]);
    expect(bridge.dialogs.at(-1)).toEqual({ multiple: true, filters: [{ name: "WAV / BWF / W64", extensions: ["wav", "bwf", "w64"] }] });
    const numbers = screen.getAllByRole("spinbutton") as HTMLInputElement[];
    expect(numbers.map((input) => input.value)).toEqual(["1", "2"]);
    expect(numbers[0]?.getAttribute("aria-label")).toBe("Episode · Show_S01E01.wav");

    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(measureButton());
    await waitFor(() => expect(tableRows()).toHaveLength(2));
    expect(bridge.callsOf("series_measure")).toEqual([
      { path: "/m/Show_S01E01.wav", source: "surround", reportPath: null, confirmSmpte: true },
      { path: "/m/ep02.wav", source: "surround", reportPath: null, confirmSmpte: true },
    ]);
    expect(pendingNames()).toEqual([]);
    expect(tableRows()).toEqual([
      ["EP01", "Show_S01E01.wav", "−22.0", "−2.0", "6.0", "—", "+1.8", ""],
      ["EP02", "ep02.wav", "−25.5", "−2.0", "6.0", "−3.5", "−1.8", "Listen first"],
    ]);
    expect(document.querySelector(".series-level")?.textContent).toBe("−23.8 LUFS");
    expect(stored()?.seasons[0]?.name).toBe("Show S1");
    expect(stored()?.seasons[0]?.tracks.surround.episodes.map((e) => [e.number, e.integrated, e.basis])).toEqual([
      [1, -22, "surround-51"],
      [2, -25.5, "surround-51"],
    ]);

    view.unmount();
    start(backend());
    fireEvent.click(await screen.findByRole("button", { name: "5.1 Surround" }));
    expect(tableRows().map((cells) => cells[1])).toEqual(["Show_S01E01.wav", "ep02.wav"]);
  });

  it("keeps failed files pending with their message and saves the others", async () => {
    const bridge = backend().on("series_measure", (args) => {
      if (String(args.path).endsWith("bad.wav")) return Promise.reject("layout");
      if (String(args.path).endsWith("nan.wav")) {
        return Promise.reject({ error: "render", non_finite_samples: { count: 1, first_channel: 1, first_secs: 0.5 } });
      }
      if (String(args.path).endsWith("odd.wav")) return { ...measured("/m/odd.wav", "renderer:1:2:3") };
      return measured(String(args.path), "render-7.1.4");
    });
    start(bridge);
    await createSeason("S1");
    fireEvent.click(screen.getByRole("button", { name: "Dolby Atmos" }));
    await pickFiles(bridge, ["/m/E01 bad.wav", "/m/E02 odd.wav", "/m/ep03.wav", "/m/E04 nan.wav"]);
    fireEvent.click(measureButton());
    await waitFor(() => expect(tableRows()).toHaveLength(1));
    // A renderer version with a colon would make the stored record unreadable: it is not saved.
    expect(messages()).toEqual([
      "E01 bad.wav · A six-channel 5.1 file with a known channel order is required.",
      "E02 odd.wav · Could not read or measure the selected file. Check its format and accessibility.",
      "E04 nan.wav · QC could not obtain a usable Atmos render measurement for this master. NaN or infinite samples: 1, the first on channel 2 at 0.500 s. No loudness or peak is measured over them.",
    ]);
    expect(pendingNames()).toEqual(["E01 bad.wav", "E02 odd.wav", "E04 nan.wav"]);
    expect(tableRows()[0]?.[1]).toBe("ep03.wavQC render · 7.1.4");
    expect(stored()?.seasons[0]?.tracks.atmos.episodes.map((e) => e.number)).toEqual([3]);
  });

  it("needs distinct numbers before measuring and marks numbers that replace saved ones", async () => {
    const bridge = backend();
    start(bridge);
    await createSeason("S1");
    await pickFiles(bridge, ["/m/ep01.wav"]);
    fireEvent.click(measureButton());
    await waitFor(() => expect(tableRows()).toHaveLength(1));

    await pickFiles(bridge, ["/m/ep01.wav", "/m/Season1.wav"]);
    const [first, second] = screen.getAllByRole("spinbutton") as HTMLInputElement[];
    expect(second?.value).toBe("");
    expect(within(first?.parentElement as HTMLElement).getByText("Replaces saved measurement")).toBeTruthy();
    expect(measureButton().disabled).toBe(true);
    fireEvent.input(second as HTMLInputElement, { target: { value: "1" } });
    expect(screen.getByText("Give each file a different episode number.")).toBeTruthy();
    expect(measureButton().disabled).toBe(true);
    fireEvent.input(second as HTMLInputElement, { target: { value: "2" } });
    expect(screen.queryByText("Give each file a different episode number.")).toBeNull();
    expect(measureButton().disabled).toBe(false);
  });

  it("lists a dropped folder, takes several dropped items as they are, and ignores drops without a season", async () => {
    const bridge = backend();
    start(bridge);
    bridge.drop("/m/Season");
    await Promise.resolve();
    expect(bridge.callsOf("path_is_dir")).toEqual([]);

    await createSeason("S1");
    bridge.drop("/m/Season");
    await waitFor(() => expect(pendingNames()).toEqual(["ep01.wav", "ep02.wav"]));
    expect(bridge.callsOf("series_list_files")).toEqual([{ dir: "/m/Season" }]);

    bridge.drop("/m/Season", "/m/x/ep07.wav");
    await waitFor(() => expect(pendingNames()).toEqual(["Season", "ep07.wav"]));
    expect(bridge.callsOf("path_is_dir")).toHaveLength(1);

    bridge.on("series_list_files", () => []);
    bridge.drop("/m/Season");
    await waitFor(() => expect(messages()).toEqual(["No supported WAV, BWF or W64 files were found in that folder."]));
  });

  it("shows the read error for a corrupted record, writes nothing and offers no season", async () => {
    localStorage.setItem(V2, '{"selected":null,"seasons":[{"name":"A"}]}');
    start(backend());
    expect(screen.getByRole("alert").textContent).toBe("The saved Series data could not be read.");
    expect(screen.queryByRole("textbox", { name: "Series and season name" })).toBeNull();
    expect(localStorage.getItem(V2)).toBe('{"selected":null,"seasons":[{"name":"A"}]}');
  });

  it("migrates a version-1 record in memory and writes it under the new key at the first change", async () => {
    const v1 = JSON.stringify({
      selected: "Old",
      seasons: [{ name: "Old", reference: null, episodes: [{ number: 1, fileName: "a.wav", integrated: -23, peak: -1, range: 4 }] }],
    });
    localStorage.setItem(V1, v1);
    start(backend());
    expect(tableRows().map((cells) => cells[1])).toEqual(["a.wav"]);
    expect(localStorage.getItem(V2)).toBeNull();

    await createSeason("New");
    expect(stored()?.seasons.map((s) => [s.name, s.tracks.stereo.episodes.length])).toEqual([
      ["Old", 1],
      ["New", 0],
    ]);
    expect(stored()?.selected).toBe("New");
    expect(localStorage.getItem(V1)).toBe(v1);
  });

  it("keeps the previous state and the pending files when a save is refused", async () => {
    const store: SeriesStore = { selected: "S1", seasons: [newSeason("S1"), newSeason("S2")] };
    localStorage.setItem(V2, seriesStoreText(store));
    const bridge = backend();
    start(bridge);
    await pickFiles(bridge, ["/m/ep01.wav"]);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });

    fireEvent.click(measureButton());
    await waitFor(() =>
      expect(messages()).toEqual(["QC could not save the change. Your previous measurements are still on file."]),
    );
    expect(pendingNames()).toEqual(["ep01.wav"]);
    expect(tableRows()).toEqual([]);

    const seasons = screen.getByRole("combobox", { name: "Season" }) as HTMLSelectElement;
    fireEvent.change(seasons, { target: { value: "S2" } });
    expect(seasons.value).toBe("S1");
    expect(pendingNames()).toEqual(["ep01.wav"]);
  });

  it("asks for a renderer report per file before measuring from reports", async () => {
    const report = deferred<string[] | null>();
    const bridge = backend();
    start(bridge);
    await createSeason("S1");
    fireEvent.click(screen.getByRole("button", { name: "Dolby Atmos" }));
    fireEvent.change(screen.getByRole("combobox", { name: "Atmos measurement source" }), { target: { value: "atmos-report" } });
    await pickFiles(bridge, ["/m/ep01.wav"]);
    expect(measureButton().disabled).toBe(true);

    const openDialog = bridge.openDialog.bind(bridge);
    vi.spyOn(bridge, "openDialog").mockImplementation((options) => (options.multiple ? openDialog(options) : report.promise));
    fireEvent.click(screen.getByRole("button", { name: "Choose Renderer report…" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Choose episode files…" })).toHaveProperty("disabled", true));
    report.resolve(["/m/reports/ep01.txt"]);
    await screen.findByRole("button", { name: "ep01.txt" });
    fireEvent.click(measureButton());
    await waitFor(() => expect(tableRows()).toHaveLength(1));
    expect(bridge.callsOf("series_measure")).toEqual([
      { path: "/m/ep01.wav", source: "atmos-report", reportPath: "/m/reports/ep01.txt", confirmSmpte: false },
    ]);
  });
});
