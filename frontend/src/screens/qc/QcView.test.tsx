import { fireEvent, render, screen, waitFor, within } from "@solidjs/testing-library";
import { beforeEach, describe, expect, it } from "vitest";

import { qcBackendOver } from "./qcBackend";
import { QcView } from "./QcView";
import { App } from "../../app/App";
import { createQcController } from "./qc";
import { admMaster, iamfFile, item, mp4File, plainWav, report } from "../../testing/analyses";
import { deferred, FakeBridge, SPECS_WITH_NETFLIX } from "../../testing/fakeBridge";
import type { Analysis, LoudnessReport } from "../../wire";

function backend(answer: (path: string) => Analysis | Promise<Analysis> = (path) => admMaster(path)): FakeBridge {
  return new FakeBridge({
    list_specs: () => SPECS_WITH_NETFLIX,
    path_is_dir: () => false,
    background_get: () => new ArrayBuffer(0),
    apply_menu: () => null,
    check_file: (args) => answer(String(args.path)),
  });
}

/** Starts the page, drops `path` and waits for its result. */
async function show(bridge: FakeBridge, path = "/m/master.wav") {
  render(() => <App bridge={bridge} />);
  await waitFor(() => expect(bridge.listenerCount("drag-drop")).toBe(1));
  bridge.drop(path);
  await screen.findByRole("heading", { name: path.slice(path.lastIndexOf("/") + 1) });
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const fact = (label: string) => screen.getByText(label, { selector: "dt" }).nextElementSibling?.textContent;
const meters = (tour: string) =>
  [...document.querySelectorAll(`[data-tour="${tour}"] .meter`)].map((meter) => [
    meter.querySelector(".meter-label")?.textContent,
    meter.querySelector(".meter-value")?.textContent,
  ]);
const largePill = () => document.querySelector(".pill.large")?.textContent;
const chooseSpec = (id: string) => fireEvent.change(document.querySelector(".spec-select") as HTMLSelectElement, { target: { value: id } });

describe("QC result view", () => {
  beforeEach(() => localStorage.clear());

  it("shows an ADM master: verdict, facts, loudness, basis, metadata meters, authenticity, checks and map", async () => {
    const bridge = backend();
    await show(bridge);
    expect(largePill()).toBe("WARN");
    expect(screen.getByRole("heading", { name: "master.wav" }).getAttribute("title")).toBe("/m/master.wav");
    expect([fact("Format"), fact("Channels"), fact("Sample rate"), fact("Bit depth"), fact("Duration"), fact("ADM")]).toEqual([
      "WAV PCM 24-bit",
      "14",
      "48000 Hz",
      "24-bit",
      "214.5 s",
      "10 bed · 4 obj (dynamic)",
    ]);
    expect(meters("qc-loudness")).toEqual([
      ["Integrated", "-18.0 LUFS"],
      ["True Peak", "-1.0 dBTP"],
      ["Loudness Range", "7.3 LU"],
    ]);
    expect(document.querySelector(".basis-label")?.textContent).toBe("QUELT 5.1 static");
    expect(document.querySelector(".source-channels")).toBeNull();
    expect(meters("qc-dialnorm")).toEqual([["Dialnorm", "-24 dB"]]);
    expect(meters("qc-downmix")).toEqual([
      ["5.1 and 2.0 downmix", "S -3.00 / H n/a dB"],
      ["7.1", "S -1.50 / H -2.00 dB"],
    ]);
    expect(screen.getByText("Internal QC measurement")).toBeTruthy();
    expect(screen.getByText(/For exact Renderer values/)).toBeTruthy();

    const auth = document.querySelector(".auth-card") as HTMLElement;
    expect(within(auth).getByText("Likely discrete")).toBeTruthy();
    expect(auth.classList.contains("discrete")).toBe(true);
    expect(within(auth).getByText("Object static ratio").nextElementSibling?.textContent).toBe("50%");
    expect(within(auth).getByText("Comb term").nextElementSibling?.getAttribute("title")).toBe("comb prominence 3.96 · delay 2.4 ms");

    const checks = document.querySelector(".checks") as HTMLElement;
    expect(within(checks).getByRole("heading").textContent).toBe("Apple Music Spatial Audio");
    const rows = [...checks.querySelectorAll("tr.check-row")];
    expect(rows).toHaveLength(15);
    expect(rows[5]?.className).toBe("check-row warn");
    expect(rows[5]?.nextElementSibling?.textContent).toBe("#14 Drone: [1.30, 0.00, 0.00] at keyframe 0 exceeds ±1");
    expect(rows[14]?.querySelector(".pill")?.textContent).toBe("n/a");

    expect(document.querySelectorAll(".objmap-view")).toHaveLength(2);
    expect(document.querySelector(".objmap-heading")?.textContent).toBe("Object positions · 4");
    expect(document.querySelector(".objmap-summary")?.textContent).toBe("2 static · 1 moving (X/Y) · 1 with height");
    expect(document.querySelector(".stamp")).toBeNull();
    expect(document.querySelector(".banner")).toBeNull();
  });

  it("keeps texts from the file as text", async () => {
    const hostile = "/m/<img src=x onerror=alert(1)>.wav";
    const bridge = backend((path) => {
      const analysis = admMaster(path);
      analysis.report?.items.push(item("<b>File naming</b>", "Pass", "<i>x</i>", "<script>1</script>"));
      return analysis;
    });
    await show(bridge, hostile);
    expect(document.querySelector(".file-card img, .checks b, .checks i, .checks script")).toBeNull();
    expect(screen.getByText("<script>1</script>")).toBeTruthy();
  });

  it("a plain WAV on an ordinary spec is stamped and bannered, without renderer row or object map", async () => {
    const bridge = backend((path) => plainWav(path));
    await show(bridge, "/m/stereo.wav");
    const stamp = document.querySelector(".stamp") as HTMLElement;
    expect(stamp.textContent).toBe("Not an Atmos Master");
    expect(stamp.querySelector("strong")?.textContent).toBe("Atmos Master");
    expect(screen.getByText("Not an ADM BWF")).toBeTruthy();
    expect(screen.queryByText("Dolby Renderer report")).toBeNull();
    expect(document.querySelector(".objmap, .objmap-none")).toBeNull();
    expect(meters("qc-loudness")[1]).toEqual(["True Peak", "-0.96 dBTP"]);
    expect(document.querySelector(".basis-label")?.textContent).toBe("Source PCM");
    expect(document.querySelector(".source-channels")?.textContent).toBe(
      "The file names no speakers, so the bed order L, R, C, LFE, Ls, Rs is assumed. Every channel is in the loudness sum.",
    );
    expect(largePill()).toBe("FAIL");
  });

  it("a plain WAV on a Netflix spec that accepts PCM has neither stamp nor banner", async () => {
    const bridge = backend((path) => plainWav(path));
    await show(bridge, "/m/stereo.wav");
    chooseSpec("netflix-film-atmos");
    fireEvent.change(await screen.findByRole("combobox", { name: "Netflix Branded" }), { target: { value: "netflix-series-pcm" } });
    await waitFor(() => expect(bridge.callsOf("check_file").at(-1)?.spec).toBe("netflix-series-pcm"));
    await screen.findByRole("heading", { name: "stereo.wav" });
    expect(document.querySelector(".stamp")).toBeNull();
    expect(screen.queryByText("Not an ADM BWF")).toBeNull();
  });

  it("an MP4 is stamped, bannered and lists no objects", async () => {
    const bridge = backend((path) => mp4File(path));
    await show(bridge, "/d/deliverable.mp4");
    expect(document.querySelector(".stamp")?.textContent).toBe("Not a Deliverable Master");
    expect(screen.getByText("Coded Atmos · MP4")).toBeTruthy();
    expect(screen.getByText("No ADM objects in this file")).toBeTruthy();
    expect([fact("Sample rate"), fact("Bit depth"), fact("Duration")]).toEqual(["n/a", "n/a", "n/a"]);
    expect(document.querySelector('[data-tour="qc-loudness"]')).toBeNull();
    expect(largePill()).toBe("INCOMPLETE");
  });

  it("an IAMF file shows its IAMF fact, no stereo reference row and no object section", async () => {
    const bridge = backend((path) => iamfFile(path));
    await show(bridge, "/d/deliverable.iamf");
    expect(fact("IAMF")).toBe("Base · 7.1.4 + ambisonics 1");
    expect(screen.queryByText("ADM", { selector: "dt" })).toBeNull();
    expect(document.querySelector('[data-tour="qc-stereo"]')).toBeNull();
    expect(document.querySelector(".objmap, .objmap-none")).toBeNull();
  });

  it.each<{ name: string; loudness: Partial<LoudnessReport>; title: string; label: string; body: RegExp }>([
    {
      name: "without numbers",
      loudness: { basis: "unavailable", integrated_lufs: null, true_peak_dbtp: null, loudness_range_lu: null },
      title: "Loudness not measured",
      label: "Loudness basis unavailable",
      body: /could not run\. True Peak/,
    },
    {
      name: "with numbers and an error",
      loudness: { basis: "unavailable", basis_error: "ADM parse failed" },
      title: "Loudness basis unavailable",
      label: "Loudness basis unavailable",
      body: /source-bed values only - ADM parse failed\. True Peak/,
    },
  ])("the basis unavailable $name", async ({ loudness, title, body }) => {
    const bridge = backend((path) => {
      const analysis = admMaster(path);
      return { ...analysis, loudness: { ...(analysis.loudness as LoudnessReport), ...loudness } };
    });
    await show(bridge);
    const banner = screen.getByText(title, { selector: ".banner-title" }).parentElement as HTMLElement;
    expect(banner.querySelector("p")?.textContent).toMatch(body);
    expect(document.querySelector(".basis-label")?.textContent).toBe("Loudness basis unavailable");
  });

  it.each([
    { name: "only File naming and DAMF package pass", items: [item("File naming", "Pass"), item("DAMF package", "Pass")], pill: "INCOMPLETE" },
    { name: "a skipped Channel count", items: [item("Sample rate", "Pass"), item("Channel count", "Skip")], pill: "INCOMPLETE" },
    { name: "a warning wins over a skipped Channel count", items: [item("Channel count", "Skip"), item("Dialnorm", "Warn")], pill: "WARN" },
  ])("verdict: $name", async ({ items, pill }) => {
    const bridge = backend((path) => ({ ...admMaster(path), report: report(items) }));
    await show(bridge);
    expect(largePill()).toBe(pill);
  });

  it("shows counts without a suffix when the dynamic flag is unknown, and automatic trims as one meter", async () => {
    const bridge = backend((path) => {
      const analysis = admMaster(path);
      const trims = analysis.probe.dbmd?.atmos_trims;
      if (trims) trims.all_automatic = true;
      return { ...analysis, probe: { ...analysis.probe, is_dynamic: null } };
    });
    await show(bridge);
    expect(fact("ADM")).toBe("10 bed · 4 obj");
    expect(meters("qc-downmix")).toEqual([["Trims", "automatic"]]);
  });
});

describe("QC runs and pickers", () => {
  beforeEach(() => localStorage.clear());

  it("a stereo reference picked for one file goes with every later check of any file", async () => {
    const bridge = backend();
    bridge.dialogAnswers.push("/refs/stereo.wav");
    await show(bridge);
    fireEvent.click(screen.getByRole("button", { name: "Choose…" }));
    await waitFor(() => expect(bridge.callsOf("check_file")).toHaveLength(2));
    await screen.findByRole("heading", { name: "master.wav" });
    expect(bridge.dialogs.at(-1)?.filters).toEqual([{ name: "WAV", extensions: ["wav", "bwf", "w64"] }]);
    expect(screen.getByText("stereo.wav").getAttribute("title")).toBe("/refs/stereo.wav");
    bridge.drop("/m/other.wav");
    await screen.findByRole("heading", { name: "other.wav" });
    expect(bridge.callsOf("check_file").map((args) => args.stereoRef)).toEqual([null, "/refs/stereo.wav", "/refs/stereo.wav"]);
  });

  it("a stereo reference picked while another file was dropped is ignored", async () => {
    const bridge = backend();
    await show(bridge);
    const dialog = deferred<string | null>();
    bridge.openDialog = () => dialog.promise;
    fireEvent.click(screen.getByRole("button", { name: "Choose…" }));
    bridge.drop("/m/other.wav");
    await screen.findByRole("heading", { name: "other.wav" });
    dialog.resolve("/refs/stereo.wav");
    await settle();
    expect(bridge.callsOf("check_file")).toHaveLength(2);
    expect(screen.getByText("No stereo reference")).toBeTruthy();
  });

  it("a rejected renderer report ends on the drop zone and the next check measures internally", async () => {
    const bridge = backend();
    bridge.on("check_file", (args) =>
      args.rendererReport ? Promise.reject("renderer report is for a different master") : admMaster(String(args.path)),
    );
    bridge.dialogAnswers.push("/reports/summary.txt");
    await show(bridge);
    fireEvent.click(screen.getByRole("button", { name: "Import…" }));
    expect(await screen.findByText("renderer report is for a different master")).toBeTruthy();
    expect(bridge.dialogs.at(-1)?.filters).toEqual([{ name: "Renderer summary", extensions: ["txt"] }]);
    expect(screen.getByText("Drop an immersive master")).toBeTruthy();
    bridge.drop("/m/master.wav");
    await screen.findByRole("heading", { name: "master.wav" });
    expect(screen.getByText("Internal QC measurement")).toBeTruthy();
    expect(bridge.callsOf("check_file").map((args) => args.rendererReport)).toEqual([null, "/reports/summary.txt", null]);
  });

  it("an accepted renderer report shows its file and the exact note; clearing it checks again internally", async () => {
    const bridge = backend();
    bridge.on("check_file", (args) => {
      const analysis = admMaster(String(args.path));
      if (args.rendererReport) (analysis.loudness as LoudnessReport).basis = "dolby-renderer-report";
      return analysis;
    });
    bridge.dialogAnswers.push("/reports/summary.txt");
    await show(bridge);
    fireEvent.click(screen.getByRole("button", { name: "Import…" }));
    await screen.findByText("summary.txt");
    expect(screen.getByText(/Official Renderer values/)).toBeTruthy();
    expect(document.querySelector(".basis-label")?.textContent).toBe("Dolby Renderer");
    fireEvent.click(screen.getByRole("button", { name: "Use internal QC" }));
    await screen.findByText("Internal QC measurement");
    expect(bridge.callsOf("check_file").map((args) => args.rendererReport)).toEqual([null, "/reports/summary.txt", null]);
  });

  it("a renderer report belongs to its file: a check of another path starts without it", async () => {
    const bridge = backend();
    bridge.dialogAnswers.push("/reports/summary.txt");
    await show(bridge);
    fireEvent.click(screen.getByRole("button", { name: "Import…" }));
    await screen.findByText("summary.txt");
    bridge.drop("/m/other.wav");
    await screen.findByRole("heading", { name: "other.wav" });
    expect(bridge.callsOf("check_file").at(-1)?.rendererReport).toBeNull();
  });

  it("exports with the four arguments and opens the written report", async () => {
    const bridge = backend().on("export_report", () => "/tmp/quelt-qc-master.html");
    bridge.dialogAnswers.push("/refs/stereo.wav");
    await show(bridge);
    fireEvent.click(screen.getByRole("button", { name: "Choose…" }));
    await waitFor(() => expect(bridge.callsOf("check_file")).toHaveLength(2));
    await screen.findByRole("heading", { name: "master.wav" });
    fireEvent.click(screen.getByRole("button", { name: "Export report" }));
    await waitFor(() => expect(bridge.opened).toEqual(["/tmp/quelt-qc-master.html"]));
    expect(bridge.callsOf("export_report")).toEqual([
      { path: "/m/master.wav", spec: "apple-music", stereoRef: "/refs/stereo.wav", rendererReport: null },
    ]);
  });

  it("a failed export shows its text above the file card and keeps the result", async () => {
    const bridge = backend().on("export_report", () => Promise.reject("write report: No space left on device (os error 28)"));
    await show(bridge);
    fireEvent.click(screen.getByRole("button", { name: "Export report" }));
    const line = await screen.findByRole("alert");
    expect(line.textContent).toBe("write report: No space left on device (os error 28)");
    expect(line.nextElementSibling?.classList.contains("file-card")).toBe(true);
    expect(largePill()).toBe("WARN");
  });

  it("a file that is not audio shows the backend's text and the zone stays usable", async () => {
    const bridge = backend((path) =>
      path.endsWith("notes.wav") ? Promise.reject("parse WAV container: not a RIFF/RF64 file") : admMaster(path),
    );
    render(() => <App bridge={bridge} />);
    await waitFor(() => expect(bridge.listenerCount("drag-drop")).toBe(1));
    bridge.drop("/m/notes.wav");
    expect(await screen.findByText("parse WAV container: not a RIFF/RF64 file")).toBeTruthy();
    // The button that chose the file makes way for the running check: the focus goes to what
    // the check brings, the result's heading (or the error line), never to the page's body.
    bridge.dialogAnswers.push("/m/master.wav");
    const choose = screen.getByRole("button", { name: "Choose file…" });
    choose.focus();
    fireEvent.click(choose);
    const heading = await screen.findByRole("heading", { name: "master.wav" });
    expect(document.activeElement).toBe(heading);
    fireEvent.click(screen.getByTitle("Go to start"));
    bridge.dialogAnswers.push("/m/notes.wav");
    screen.getByRole("button", { name: "Choose file…" }).focus();
    fireEvent.click(screen.getByRole("button", { name: "Choose file…" }));
    await waitFor(() => expect(document.activeElement?.textContent).toBe("parse WAV container: not a RIFF/RF64 file"));
  });
});

describe("strip row place", () => {
  it("stands under a Silent objects warning unless the offer is hidden; a fresh check offers it again", async () => {
    const bridge = backend();
    const qc = createQcController({
      backend: qcBackendOver(bridge),
      specId: () => "apple-music",
      openReport: async (written) => void (await written),
      openDialog: () => Promise.resolve(null),
    });
    render(() => (
      <QcView
        qc={qc}
        specs={SPECS_WITH_NETFLIX}
        specId="apple-music"
        onSpec={() => undefined}
        dragging={false}
        onOpenFile={() => undefined}
        onOpenFolder={() => undefined}
        stripRow={(path) => <button type="button">strip {path}</button>}
      />
    ));
    await qc.runCheck("/m/master.wav");
    const offer = () => screen.queryByRole("button", { name: "strip /m/master.wav" });
    expect(offer()?.closest("tr")?.previousElementSibling?.previousElementSibling?.textContent).toContain("Silent objects");
    qc.hideStripOffer("/m/master.wav");
    expect(offer()).toBeNull();
    await qc.runCheck("/m/master.wav");
    expect(offer()).not.toBeNull();
  });
});
