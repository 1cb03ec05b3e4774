import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { beforeEach, describe, expect, it } from "vitest";

import type { BatchRow } from "./qcBackend";
import { App } from "../../app/App";
import { createQcController } from "./qc";
import { admMaster, item, report } from "../../testing/analyses";
import { deferred, FakeBridge, SPECS_WITH_NETFLIX } from "../../testing/fakeBridge";

const analysed = (name: string, status: "Pass" | "Warn" = "Pass"): BatchRow => ({
  name,
  path: `/album/${name}`,
  analysis: { ...admMaster(`/album/${name}`), report: report([item("Sample rate", status)]) },
  error: null,
});
const unreported = (name: string): BatchRow => ({
  name,
  path: `/album/${name}`,
  analysis: { ...admMaster(`/album/${name}`), report: null },
  error: null,
});
const broken = (name: string): BatchRow => ({ name, path: `/album/${name}`, analysis: null, error: "not a RIFF file" });

function backend(rows: BatchRow[]): FakeBridge {
  return new FakeBridge({
    list_specs: () => SPECS_WITH_NETFLIX,
    path_is_dir: (args) => !String(args.path).endsWith(".wav"),
    background_get: () => new ArrayBuffer(0),
    apply_menu: () => null,
    batch_dir: () => rows,
    check_file: (args) => admMaster(String(args.path)),
    export_batch_report: () => "/tmp/quelt-qc-batch-album.html",
  });
}

/** Starts the page and drops the folder /album. */
async function showFolder(bridge: FakeBridge) {
  render(() => <App bridge={bridge} />);
  await waitFor(() => expect(bridge.listenerCount("drag-drop")).toBe(1));
  bridge.drop("/album");
  await waitFor(() => expect(document.querySelector(".batch-table")).not.toBeNull());
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const heading = () => document.querySelector(".batch-heading")?.textContent;
const summary = () => document.querySelector(".batch-summary")?.textContent;
const tableRows = () => [...document.querySelectorAll<HTMLTableRowElement>("tr.batch-row")];
const cells = (row: HTMLTableRowElement) => [...row.cells].map((cell) => cell.textContent);
const exportButton = () => document.querySelector<HTMLButtonElement>("button.export-button");
const chooseSpec = (id: string) =>
  fireEvent.change(document.querySelector(".spec-select") as HTMLSelectElement, { target: { value: id } });

describe("batch table", () => {
  beforeEach(() => localStorage.clear());

  it("lists each file with verdict, name, layout or error, level and true peak, and counts them", async () => {
    const bridge = backend([analysed("01.wav"), broken("02.wav"), analysed("03.wav", "Warn"), unreported("04.wav")]);
    await showFolder(bridge);
    expect(bridge.callsOf("batch_dir")).toEqual([{ dir: "/album", spec: "apple-music" }]);
    expect(heading()).toBe("Batch · 4 files");
    expect(tableRows().map(cells)).toEqual([
      ["PASS", "01.wav", "14ch · 10bed/4obj", "-18.0 LUFS", "-1.0 dBTP"],
      ["FAIL", "02.wav", "not a RIFF file", "", ""],
      ["WARN", "03.wav", "14ch · 10bed/4obj", "-18.0 LUFS", "-1.0 dBTP"],
      ["n/a", "04.wav", "14ch · 10bed/4obj", "-18.0 LUFS", "-1.0 dBTP"],
    ]);
    expect(tableRows().map((row) => row.className)).toEqual([
      "batch-row pass clickable",
      "batch-row fail",
      "batch-row warn clickable",
      "batch-row skip clickable",
    ]);
    expect(summary()).toBe("1 pass · 1 warn · 1 fail");
    expect(document.querySelector(".batch")?.getAttribute("data-zone")).toBe("source");
  });

  it("an empty folder shows no rows, and export and a spec change do nothing", async () => {
    const bridge = backend([]);
    await showFolder(bridge);
    expect(heading()).toBe("Batch · 0 files");
    expect(tableRows()).toHaveLength(0);
    expect(summary()).toBe("0 pass · 0 warn · 0 fail");
    exportButton()?.click();
    chooseSpec("sony-360");
    await settle();
    expect(bridge.callsOf("export_batch_report")).toHaveLength(0);
    expect(bridge.callsOf("batch_dir")).toHaveLength(1);
  });

  it("opens a row without a report from the rows it has, and a row with an error not at all", async () => {
    const bridge = backend([broken("02.wav"), unreported("04.wav")]);
    await showFolder(bridge);
    fireEvent.click(tableRows()[0] as HTMLElement);
    await settle();
    expect(document.querySelector(".batch-table")).not.toBeNull();
    fireEvent.click(tableRows()[1] as HTMLElement);
    await screen.findByRole("heading", { name: "04.wav" });
    expect(document.querySelector(".pill.large")?.textContent).toBe("INCOMPLETE");
    expect(bridge.callsOf("check_file")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "‹ Back to folder" }));
    expect(heading()).toBe("Batch · 2 files");
  });

  it("a spec change on an opened row runs the whole folder again and returns to the table", async () => {
    const bridge = backend([analysed("01.wav"), analysed("03.wav")]);
    await showFolder(bridge);
    fireEvent.click(tableRows()[1] as HTMLElement);
    await screen.findByRole("heading", { name: "03.wav" });
    chooseSpec("sony-360");
    await waitFor(() => expect(bridge.callsOf("batch_dir")).toHaveLength(2));
    expect(bridge.callsOf("batch_dir")[1]).toEqual({ dir: "/album", spec: "sony-360" });
    await waitFor(() => expect(heading()).toBe("Batch · 2 files"));
    expect(document.querySelector(".file-card")).toBeNull();
  });

  it("a stereo reference picked on an opened row checks that file again and leaves the batch", async () => {
    const bridge = backend([analysed("01.wav"), analysed("03.wav")]);
    bridge.dialogAnswers.push("/refs/stereo.wav");
    await showFolder(bridge);
    fireEvent.click(tableRows()[0] as HTMLElement);
    await screen.findByRole("heading", { name: "01.wav" });
    fireEvent.click(screen.getByRole("button", { name: "Choose…" }));
    await waitFor(() => expect(bridge.callsOf("check_file")).toEqual([
      { path: "/album/01.wav", spec: "apple-music", stereoRef: "/refs/stereo.wav", rendererReport: null },
    ]));
    await screen.findByRole("heading", { name: "01.wav" });
    expect(screen.queryByRole("button", { name: "‹ Back to folder" })).toBeNull();
  });

  it("exports the folder of the first row and opens the report; a failure shows above the table", async () => {
    const bridge = backend([analysed("01.wav")]);
    await showFolder(bridge);
    exportButton()?.click();
    await waitFor(() => expect(bridge.opened).toEqual(["/tmp/quelt-qc-batch-album.html"]));
    expect(bridge.callsOf("export_batch_report")).toEqual([{ dir: "/album", spec: "apple-music" }]);

    bridge.on("export_batch_report", () => Promise.reject("no analyzable files in folder"));
    exportButton()?.click();
    await waitFor(() => expect(document.querySelector(".batch .error-line")?.textContent).toBe("no analyzable files in folder"));
    expect(document.querySelector(".batch-table")).not.toBeNull();
  });

  it("a failed folder run shows its text on the drop zone; a stale one is dropped", async () => {
    const first = deferred<BatchRow[]>();
    const bridge = backend([]).on("batch_dir", (args) =>
      args.dir === "/old" ? first.promise : Promise.reject("unknown spec 'nope'"),
    );
    render(() => <App bridge={bridge} />);
    await waitFor(() => expect(bridge.listenerCount("drag-drop")).toBe(1));
    bridge.drop("/old");
    await waitFor(() => expect(bridge.callsOf("batch_dir")).toHaveLength(1));
    expect(document.querySelector(".dz-busy")?.textContent).toContain("Analyzing folder…");
    bridge.drop("/new");
    await waitFor(() => expect(document.querySelector(".drop-zone .error-line")?.textContent).toBe("unknown spec 'nope'"));
    first.resolve([analysed("01.wav")]);
    await settle();
    expect(document.querySelector(".batch-table")).toBeNull();
  });
});

describe("folder run", () => {
  it("offers the strip tool again for every file of the new rows", async () => {
    const qc = createQcController({
      backend: {
        checkFile: () => Promise.reject("unused"),
        batchDir: () => Promise.resolve([analysed("01.wav"), analysed("03.wav")]),
        exportReport: () => Promise.reject("unused"),
        exportBatchReport: () => Promise.reject("unused"),
      },
      specId: () => "apple-music",
      openReport: async (written) => void (await written),
      openDialog: () => Promise.resolve(null),
    });
    qc.hideStripOffer("/album/01.wav");
    qc.hideStripOffer("/elsewhere/x.wav");
    await qc.runBatch("/album");
    expect([...qc.stripOfferHidden()]).toEqual(["/elsewhere/x.wav"]);
  });
});
