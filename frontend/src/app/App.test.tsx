import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { createEffect, createSignal } from "solid-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { App, type ScreenSet } from "./App";
import { useDeps } from "./deps";
import type { DropRecord, HostedTabId, ScreenInputs } from "./tabs";
import { setLanguage } from "../i18n/i18n";
import { admMaster, item, report } from "../testing/analyses";
import { deferred, FakeBridge, SPECS_WITH_NETFLIX, SPECS_WITHOUT_APPLE } from "../testing/fakeBridge";
import type { Analysis, SpecRow } from "../wire";

function analysis(path: string): Analysis {
  return { ...admMaster(path), report: report([item("Loudness", "Pass")]) };
}

function backend(specs: SpecRow[] = SPECS_WITH_NETFLIX): FakeBridge {
  return new FakeBridge({
    list_specs: () => specs,
    path_is_dir: () => false,
    background_get: () => new ArrayBuffer(0),
    apply_menu: () => null,
    check_file: (args) => analysis(String(args.path)),
  });
}

async function start(bridge: FakeBridge, screens?: Partial<ScreenSet>) {
  const view = render(() => <App bridge={bridge} screens={screens} />);
  await waitFor(() => expect(bridge.listenerCount("drag-drop")).toBe(1));
  return view;
}

/** Lets every pending answer and its follow-ups run. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

const tab = (name: string) => screen.getByRole("tab", { name });
const specSelect = () => document.querySelector<HTMLSelectElement>(".spec-select");

const packaged = "This build does not update itself: its updates come with its package.";

describe("App", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => setLanguage("en"));

  it("subscribes to drops only after the catalogue has answered", async () => {
    const specs = deferred<SpecRow[]>();
    const bridge = backend().on("list_specs", () => specs.promise);
    render(() => <App bridge={bridge} />);
    await waitFor(() => expect(bridge.listenerCount("menu")).toBe(1));
    expect(bridge.listenerCount("drag-drop")).toBe(0);
    specs.resolve(SPECS_WITH_NETFLIX);
    await waitFor(() => expect(bridge.listenerCount("drag-drop")).toBe(1));
  });

  it("shows only the second of two quick drops, even when the first answers later", async () => {
    const first = deferred<Analysis>();
    const bridge = backend().on("check_file", (args) => (args.path === "/m/first.wav" ? first.promise : analysis("/m/second.wav")));
    await start(bridge);
    bridge.drop("/m/first.wav");
    await waitFor(() => expect(bridge.callsOf("check_file")).toHaveLength(1));
    bridge.drop("/m/second.wav");
    await screen.findByRole("heading", { name: "second.wav" });
    first.resolve(analysis("/m/first.wav"));
    await settle();
    expect(screen.queryByRole("heading", { name: "first.wav" })).toBeNull();
    // The shown analysis is the second file's own record, not only its name.
    expect(screen.getByRole("heading", { name: "second.wav" }).getAttribute("title")).toBe("/m/second.wav");
    expect(bridge.callsOf("check_file").map((args) => args.spec)).toEqual(["apple-music", "apple-music"]);
  });

  it("the brand button while a run is busy returns to the drop zone and drops the late result", async () => {
    const pending = deferred<Analysis>();
    const bridge = backend().on("check_file", () => pending.promise);
    await start(bridge);
    bridge.drop("/m/master.wav");
    await screen.findByText(/Analyzing master\.wav…/);
    fireEvent.click(screen.getByRole("button", { name: "QUELT QC", description: "Go to start" }));
    expect(screen.getByText("Drop an immersive master")).toBeTruthy();
    pending.resolve(analysis("/m/master.wav"));
    await settle();
    expect(screen.queryByRole("heading", { name: "master.wav" })).toBeNull();
    expect(screen.getByText("Drop an immersive master")).toBeTruthy();
  });

  it("the same file dropped twice on Album reaches the screen as two records", async () => {
    const received: DropRecord[] = [];
    const bridge = backend();
    await start(bridge, {
      album: (props) => {
        createEffect(() => {
          if (props.drop) received.push(props.drop);
        });
        return null;
      },
    });
    fireEvent.click(tab("Album"));
    bridge.drop("/music/album");
    bridge.drop("/music/album");
    await waitFor(() => expect(received).toHaveLength(2));
    expect(received.map((record) => record.path)).toEqual(["/music/album", "/music/album"]);
    expect(received[0]?.seq).not.toBe(received[1]?.seq);
    expect(bridge.callsOf("path_is_dir")).toHaveLength(0);
  });

  it("hands the Series screen every dropped path", async () => {
    const received: DropRecord[] = [];
    const bridge = backend();
    await start(bridge, {
      series: (props) => {
        createEffect(() => {
          if (props.drop) received.push(props.drop);
        });
        return null;
      },
    });
    fireEvent.click(tab("Series"));
    bridge.drop("/s/e1.wav", "/s/e2.wav");
    await waitFor(() => expect(received).toHaveLength(1));
    expect(received[0]).toMatchObject({ path: "/s/e1.wav", paths: ["/s/e1.wav", "/s/e2.wav"] });
  });

  // Every tab, read from the screen's side: where a drop of two paths lands while it is shown.
  const routes: { tab: string; to: "QC view" | "screen" | "nowhere"; allPaths?: boolean }[] = [
    { tab: "QC", to: "QC view" },
    { tab: "Encode", to: "QC view" },
    { tab: "Ship", to: "QC view" },
    { tab: "Stereo", to: "screen" },
    { tab: "Album", to: "screen" },
    { tab: "Series", to: "screen", allPaths: true },
    { tab: "M&E Review", to: "nowhere" },
  ];
  it.each(routes)("a drop on the $tab tab goes to the $to", async ({ tab: label, to, allPaths }) => {
    const received: { screen: HostedTabId; drop: DropRecord }[] = [];
    const probe = (screen: HostedTabId) => (props: ScreenInputs) => {
      createEffect(() => {
        if (props.drop) received.push({ screen, drop: props.drop });
      });
      return null;
    };
    const ids: HostedTabId[] = ["encode", "ship", "stereo", "album", "series", "me"];
    const bridge = backend();
    await start(bridge, Object.fromEntries(ids.map((id) => [id, probe(id)])));
    fireEvent.click(tab(label));
    bridge.drop("/d/a.wav", "/d/b.wav");
    await settle();
    expect(bridge.callsOf("path_is_dir")).toEqual(to === "QC view" ? [{ path: "/d/a.wav" }] : []);
    if (to === "screen") {
      expect(received).toHaveLength(1);
      expect(received[0]?.drop.path).toBe("/d/a.wav");
      expect(received[0]?.drop.paths).toEqual(allPaths ? ["/d/a.wav", "/d/b.wav"] : undefined);
      expect(tab(label).getAttribute("aria-selected")).toBe("true");
    } else {
      expect(received).toEqual([]);
    }
  });

  it("keeps the hosted screens mounted, hands them the QC view's file and verdict, and takes their result", async () => {
    let created = 0;
    const shipSaw: Pick<ScreenInputs, "qcPath" | "qcOverall" | "active">[] = [];
    let encodeHasResult: (() => boolean) | undefined;
    const bridge = backend();
    await start(bridge, {
      encode: (props) => {
        created += 1;
        createEffect(() => props.onResult(props.qcPath !== undefined));
        return null;
      },
      ship: (props) => {
        encodeHasResult = useDeps().encodeHasResult;
        createEffect(() => shipSaw.push({ qcPath: props.qcPath, qcOverall: props.qcOverall, active: props.active }));
        return null;
      },
    });
    expect(encodeHasResult?.()).toBe(false);
    bridge.drop("/m/master.wav");
    await screen.findByRole("heading", { name: "master.wav" });
    for (const label of ["Ship", "Encode", "QC", "Ship"]) fireEvent.click(tab(label));
    expect(created).toBe(1);
    expect(shipSaw.at(-1)).toEqual({ qcPath: "/m/master.wav", qcOverall: "Pass", active: true });
    expect(encodeHasResult?.()).toBe(true);
  });

  it("ignores a drop while the M&E Review tab is shown", async () => {
    const bridge = backend();
    await start(bridge);
    fireEvent.click(tab("M&E Review"));
    bridge.emit("drag-drop", { type: "enter" });
    bridge.drop("/m/master.wav");
    await settle();
    expect(bridge.callsOf("path_is_dir")).toHaveLength(0);
    expect(bridge.callsOf("check_file")).toHaveLength(0);
  });

  it.each(["QC", "M&E Review"])("files dropped on the served page on the %s tab are told to be chosen with the button", async (label) => {
    const bridge = backend();
    await start(bridge);
    fireEvent.click(tab(label));
    bridge.emit("drag-drop", { type: "browser-drop" });
    const notice = await screen.findByText("A browser page cannot take dropped files. Choose them with the button on this screen.");
    expect(notice.closest("[role=status]")).toBeTruthy();
    await settle();
    expect(bridge.callsOf("path_is_dir")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText(/cannot take dropped files/)).toBeNull();
  });

  it("a folder dropped on Ship starts a folder run and Ship stays shown", async () => {
    const bridge = backend()
      .on("path_is_dir", () => true)
      .on("batch_dir", () => [{ name: "a.wav", path: "/d/a.wav", analysis: analysis("/d/a.wav"), error: null }]);
    await start(bridge);
    fireEvent.click(tab("Ship"));
    bridge.drop("/d");
    await waitFor(() => expect(bridge.callsOf("batch_dir")).toEqual([{ dir: "/d", spec: "apple-music" }]));
    expect(tab("Ship").getAttribute("aria-selected")).toBe("true");
  });

  it("a failed path_is_dir counts as a file", async () => {
    const bridge = backend().on("path_is_dir", () => Promise.reject("gone"));
    await start(bridge);
    bridge.drop("/m/master.wav");
    await screen.findByRole("heading", { name: "master.wav" });
  });

  it("export-report from the menu with nothing shown does nothing", async () => {
    const bridge = backend().on("export_report", () => "/tmp/r.html");
    await start(bridge);
    bridge.emit("menu", "export-report");
    bridge.emit("menu", "no-such-item");
    await settle();
    expect(bridge.callsOf("export_report")).toHaveLength(0);
    expect(bridge.callsOf("export_batch_report")).toHaveLength(0);
  });

  it("export-report with an analysis shown exports it and opens the report", async () => {
    const bridge = backend().on("export_report", () => "/tmp/quelt-qc-master.html");
    await start(bridge);
    bridge.drop("/m/master.wav");
    await screen.findByRole("heading", { name: "master.wav" });
    bridge.emit("menu", "export-report");
    await waitFor(() => expect(bridge.opened).toEqual(["/tmp/quelt-qc-master.html"]));
  });

  it("a Netflix variant shows as Netflix Branded in the header and as itself in the variant select", async () => {
    const bridge = backend();
    await start(bridge);
    await waitFor(() => expect(specSelect()?.options.length).toBe(5));
    fireEvent.change(specSelect() as HTMLSelectElement, { target: { value: "netflix-film-atmos" } });
    const variant = await screen.findByRole("combobox", { name: "Netflix Branded" });
    fireEvent.change(variant, { target: { value: "netflix-series-pcm" } });
    await waitFor(() => expect((variant as HTMLSelectElement).value).toBe("netflix-series-pcm"));
    expect(specSelect()?.value).toBe("netflix-film-atmos");
    expect(specSelect()?.selectedOptions[0]?.textContent).toBe("Netflix Branded");
    expect([...(variant as HTMLSelectElement).options].map((option) => option.textContent)).toEqual(["Film Atmos", "Series PCM"]);
  });

  it("a catalogue without apple-music chooses its first sorted spec", async () => {
    const bridge = backend(SPECS_WITHOUT_APPLE);
    await start(bridge);
    await waitFor(() => expect(specSelect()?.value).toBe("dolby-music"));
    bridge.drop("/m/master.wav");
    await waitFor(() => expect(bridge.callsOf("check_file")[0]?.spec).toBe("dolby-music"));
  });

  it("groups the spec options by music, film and Eclipsa", async () => {
    const bridge = backend();
    await start(bridge);
    await waitFor(() => expect(specSelect()?.options.length).toBe(5));
    const groups = [...(specSelect()?.querySelectorAll("optgroup") ?? [])].map((group) => group.label);
    expect(groups).toEqual(["Music", "Film & TV", "Eclipsa Audio"]);
  });

  it("a failed catalogue shows its error in the QC view", async () => {
    const bridge = backend().on("list_specs", () => Promise.reject("spec catalogue unavailable"));
    await start(bridge);
    expect(await screen.findByText("spec catalogue unavailable")).toBeTruthy();
  });

  it("sends the menu labels at start and again when the language changes", async () => {
    const bridge = backend();
    await start(bridge);
    await waitFor(() => expect(bridge.callsOf("apply_menu")).toHaveLength(1));
    expect((bridge.callsOf("apply_menu")[0]?.labels as Record<string, string>).open_file).toBe("Open File…");
    fireEvent.change(screen.getByRole("combobox", { name: "Language" }), { target: { value: "ja" } });
    await waitFor(() => expect(bridge.callsOf("apply_menu")).toHaveLength(2));
    expect((bridge.callsOf("apply_menu")[1]?.labels as Record<string, string>).open_file).toBe("ファイルを開く…");
    expect(document.documentElement.lang).toBe("ja");
    expect(localStorage.getItem("quelt-qc-lang")).toBe("ja");
  });

  it("opens the manual in the document language and shows a failure in the error line", async () => {
    const bridge = backend().on("open_manual", () => Promise.reject("manual markdown not found: en.md (and no en.md fallback either)"));
    await start(bridge);
    setLanguage("cn");
    bridge.emit("menu", "help-manual");
    expect(await screen.findByText(/manual markdown not found/)).toBeTruthy();
    expect(bridge.callsOf("open_manual")).toEqual([{ lang: "zh-Hans" }]);
  });

  it("the open-file menu item runs a check of the chosen file through a tracked dialog", async () => {
    const bridge = backend();
    bridge.dialogAnswers.push("/m/chosen.wav");
    await start(bridge);
    bridge.emit("menu", "open-file");
    await screen.findByRole("heading", { name: "chosen.wav" });
    expect(bridge.dialogs[0]?.filters).toEqual([{ name: "Atmos / Eclipsa deliverable", extensions: ["wav", "bwf", "w64", "mp4", "m4a", "iamf"] }]);
  });

  it("marks the current tab and tints the workspace with its id", async () => {
    const bridge = backend();
    await start(bridge);
    fireEvent.click(tab("Encode"));
    expect(tab("Encode").getAttribute("aria-selected")).toBe("true");
    expect(tab("QC").getAttribute("aria-selected")).toBe("false");
    expect(document.querySelector("main")?.getAttribute("data-workspace")).toBe("encode");
    expect(tab("Encode").getAttribute("data-tour")).toBe("tab-encode");
  });

  it("the settings menu item opens the dialog and Escape closes it", async () => {
    const bridge = backend();
    await start(bridge);
    bridge.emit("menu", "settings");
    expect(await screen.findByRole("dialog")).toBeTruthy();
    fireEvent.keyDown(document, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("hands the update items to their extension", async () => {
    const seen: string[] = [];
    const [auto, setAuto] = createSignal(true);
    const bridge = backend();
    bridge.updates = true;
    render(() => (
      <App
        bridge={bridge}
        extensions={{
          checkForUpdates: (manual) => seen.push(`check ${manual}`),
          updateMode: { auto, setAuto },
        }}
      />
    ));
    await waitFor(() => expect(bridge.callsOf("apply_menu")).toHaveLength(1));
    bridge.emit("menu", "check-updates");
    expect(seen).toEqual(["check true"]);

    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(await screen.findByRole("button", { name: "Manual" }));
    expect(screen.getByRole("button", { name: "Manual" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Check Now" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(seen).toEqual(["check true", "check true"]);
  });
  it("a build without a download page offers no download when a check fails, and names why", async () => {
    const bridge = backend().on("update_check", () => Promise.reject("Could not resolve host: updates.quelt.example"));
    bridge.updates = true;
    await start(bridge);
    await waitFor(() => expect(bridge.callsOf("apply_menu")).toHaveLength(1));
    bridge.emit("menu", "check-updates");
    const notice = await screen.findByRole("status");
    expect(notice.textContent).toBe("Couldn't check for updates: Could not resolve host: updates.quelt.example.");
    expect(notice.querySelectorAll("button")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Dismiss update notice" })).toBeTruthy();
  });

  it("a build that does not update itself says so, in the settings and the menu, and checks nothing", async () => {
    const bridge = backend().on("update_check", () => Promise.reject("updates are not configured for this build"));
    await start(bridge);
    await waitFor(() => expect(bridge.callsOf("apply_menu")).toHaveLength(1));
    expect((bridge.callsOf("apply_menu")[0]?.labels as Record<string, string>).check_updates).toBe(
      "Updates Come with the Package",
    );
    // The menu item is disabled; a click that still comes is told the same, and checks nothing.
    bridge.emit("menu", "check-updates");
    expect((await screen.findByRole("status")).textContent).toBe(packaged);
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(await screen.findByText(packaged, { selector: ".settings-note" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Check Now" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Automatic" })).toBeNull();
    await settle();
    expect(bridge.callsOf("update_check")).toHaveLength(0);
  });

  it.each([
    { configured: true, checks: 1, said: "QUELT QC 1.0.15 is the latest version." },
    { configured: false, checks: 0, said: packaged },
  ])("a check clicked before the page knows whether its build updates itself ($configured) waits for that answer", async ({ configured, checks, said }) => {
    const bridge = backend().on("update_check", () => ({ available: false, currentVersion: "1.0.15", version: null, notes: null, date: null }));
    const answer = deferred<boolean>();
    bridge.updatesConfigured = () => answer.promise;
    await start(bridge);
    await waitFor(() => expect(bridge.listenerCount("menu")).toBe(1));
    bridge.emit("menu", "check-updates");
    await settle();
    expect(bridge.callsOf("update_check")).toHaveLength(0);
    expect(screen.queryByRole("status")).toBeNull();
    answer.resolve(configured);
    expect((await screen.findByRole("status")).textContent).toBe(said);
    expect(bridge.callsOf("update_check")).toHaveLength(checks);
  });

  it("the problem-report menu item and the settings row copy the draft in a build without a support address", async () => {
    const prompts: unknown[][] = [];
    vi.spyOn(window, "prompt").mockImplementation((...args) => (prompts.push(args), null));
    const bridge = backend().on("bug_report_metadata", () => ({
      appDisplayName: "QUELT QC",
      version: "1.0.15",
      build: "unknown",
      macOSVersion: "12",
      architecture: "x86_64",
    }));
    await start(bridge);
    bridge.emit("menu", "report-problem");
    await waitFor(() => expect(bridge.copied).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(await screen.findByRole("button", { name: "Report a Problem…" }));
    await waitFor(() => expect(bridge.copied).toHaveLength(2));
    // The dialog stays open.
    expect(screen.getByRole("heading", { name: "Settings" })).toBeTruthy();
    expect(bridge.opened).toEqual([]);
    for (const [index, text] of bridge.copied.entries()) {
      expect(text).toMatch(/^Subject: \[Beta Bug\] QUELT QC 1\.0\.15\n\nWhat happened:\n/);
      expect(text).toContain("\nOS: 12\nArchitecture: x86_64\nLanguage: en\nReport ID: ");
      expect(prompts[index]).toEqual(["The full report draft was copied to the clipboard.", text]);
    }
    expect(bridge.copied[0]).not.toBe(bridge.copied[1]);
  });

});
