import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { App } from "../app/App";
import { createPageChooser } from "../chooser/chooser";
import { setLanguage } from "../i18n/i18n";
import { admMaster } from "../testing/analyses";
import { deferred, pageBridge, type FakeBridge } from "../testing/fakeBridge";
import type { Analysis } from "../wire";

const backend = (): FakeBridge => pageBridge();

async function start(bridge = backend()) {
  render(() => <App bridge={bridge} />);
  await waitFor(() => expect(bridge.listenerCount("drag-drop")).toBe(1));
  return bridge;
}

// jsdom lays nothing out: give every tour anchor a box near the top of the window.
function layOutAnchors() {
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
    const box = this.hasAttribute("data-tour") ? { left: 100, top: 100, width: 200, height: 40 } : { left: 0, top: 0, width: 0, height: 0 };
    return { ...box, x: box.left, y: box.top, right: box.left + box.width, bottom: box.top + box.height, toJSON: () => box } as DOMRect;
  });
}

const stored = () => JSON.parse(localStorage.getItem("quelt-qc-tour") ?? "null") as unknown;
const card = () => document.querySelector<HTMLElement>(".tour-card");
const progress = () => document.querySelector(".tour-progress")?.textContent;
const escape = () => fireEvent.keyDown(document, { key: "Escape" });

describe("guided tour", () => {
  beforeEach(() => {
    localStorage.clear();
    layOutAnchors();
  });
  afterEach(() => setLanguage("en"));

  it("opens at the first start on the open step and follows a file opened there to the spec step", async () => {
    const first = deferred<Analysis>();
    const bridge = await start(backend().on("check_file", () => first.promise));
    expect(await screen.findByRole("heading", { name: "Open a deliverable" })).toBeTruthy();
    // The count is the tour's whole length from the start: the file opened next changes no number.
    expect(progress()).toBe("Step 1 of 28");
    expect(screen.queryByRole("button", { name: "Got it" })).toBeNull();
    expect(document.querySelectorAll(".tour-dim")).toHaveLength(4);

    bridge.drop("/m/master.wav");
    // The open button makes way for the running check, and with it the card.
    await waitFor(() => expect(card()).toBeNull());
    first.resolve(admMaster("/m/master.wav"));
    expect(await screen.findByRole("heading", { name: "Pick the target spec" })).toBeTruthy();
    expect(progress()).toBe("Step 2 of 28");
    expect(stored()).toEqual({ done: false, step: 1, stepId: "qc-spec" });
    // Below the spec choice (100 to 140 px, the hole 8 px around it): 46 px under the hole.
    expect(card()?.style.top).toBe("194px");
    expect(document.querySelector<HTMLElement>(".tour-ring")?.style.width).toBe("216px");

    // While the spec's re-check runs the card only says so: no dimming, no button.
    const rerun = deferred<Analysis>();
    bridge.on("check_file", () => rerun.promise);
    const select = document.querySelector<HTMLSelectElement>(".spec-select");
    if (!select) throw new Error("no spec select");
    fireEvent.change(select, { target: { value: "sony-360" } });
    expect(await screen.findByText("Analysing; the tutorial carries on once the result is in.")).toBeTruthy();
    expect(document.querySelector(".tour-dim")).toBeNull();
    expect(screen.queryByRole("button", { name: "Got it" })).toBeNull();
    expect(screen.getByRole("button", { name: "Skip tutorial" })).toBeTruthy();
    rerun.resolve(admMaster("/m/master.wav"));
    fireEvent.click(await screen.findByRole("button", { name: "Got it" }));
    expect(await screen.findByRole("heading", { name: "Pass, Warn or Fail" })).toBeTruthy();
    expect(stored()).toEqual({ done: false, step: 2, stepId: "qc-verdict" });
  });

  it.each([
    { name: "with the settings dialog in front, Escape closes only the dialog", settings: true },
    { name: "with the tour in front, Escape skips it", settings: false },
  ])("$name", async ({ settings }) => {
    const bridge = await start();
    await screen.findByRole("heading", { name: "Open a deliverable" });
    if (settings) {
      bridge.emit("menu", "settings");
      await screen.findByRole("heading", { name: "Settings" });
      // The tour waits hidden behind the dialog.
      expect(card()).toBeNull();
      escape();
      await waitFor(() => expect(screen.queryByRole("heading", { name: "Settings" })).toBeNull());
      expect(await screen.findByRole("heading", { name: "Open a deliverable" })).toBeTruthy();
      expect(stored()).toBeNull();
    }
    // Escape from the card's own link: the focus goes to the tutorial's button, not to the body.
    screen.getByRole("button", { name: "Skip tutorial" }).focus();
    escape();
    await waitFor(() => expect(card()).toBeNull());
    expect(stored()).toEqual({ done: true, step: 25 });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Interactive tutorial" }));
  });

  it("tells the served page's user to choose the file, and stands above what the check list and the fields explain", async () => {
    const bridge = backend();
    Object.assign(bridge, { chooser: createPageChooser() });
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    await start(bridge);
    expect(await screen.findByText(/a browser page cannot take dropped files/)).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Open an immersive master" })).toBeTruthy();
    expect(screen.getByText("Use “Choose file…” for one master, or “Open folder…” to check a whole folder as a batch.")).toBeTruthy();

    bridge.drop("/m/master.wav");
    await screen.findByRole("heading", { name: "Pick the target spec" });
    for (let press = 0; press < 7; press += 1) fireEvent.click(await screen.findByRole("button", { name: "Got it" }));
    expect(await screen.findByRole("heading", { name: "The check list" })).toBeTruthy();
    expect(progress()).toBe("Step 9 of 28");
    // Its element lies at 100 px, too high for the card above it: it is brought to the middle
    // (which jsdom does not do, so the card is held at the top margin).
    expect(scrolled).toHaveBeenCalledWith({ behavior: "smooth", block: "center" });
    expect(card()?.style.top).toBe("12px");
    expect(document.querySelector(".tour-hand")?.classList.contains("down")).toBe(true);
  });

  it("walks the centred closing steps to the closing card, whose Close ends the tour", async () => {
    localStorage.setItem("quelt-qc-tour", JSON.stringify({ done: false, step: 23, stepId: "ship-write" }));
    await start();
    expect(await screen.findByRole("heading", { name: "Write to disk, then Ship" })).toBeTruthy();
    // Without a plan the step is a card in the middle, without dimming.
    expect(card()?.classList.contains("centred")).toBe(true);
    expect(document.querySelector(".tour-dim")).toBeNull();
    // Walked from the keyboard: the focus stays with the tour's buttons from card to card.
    screen.getByRole("button", { name: "Got it" }).focus();
    fireEvent.click(screen.getByRole("button", { name: "Got it" }));
    expect(await screen.findByRole("heading", { name: "Verify" })).toBeTruthy();
    expect(progress()).toBe("Step 28 of 28");
    expect(document.activeElement?.textContent).toBe("Finish");
    fireEvent.click(screen.getByRole("button", { name: "Finish" }));
    expect(await screen.findByRole("heading", { name: "🎉 You have run the core QUELT QC flow" })).toBeTruthy();
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Close"));
    expect(stored()).toEqual({ done: true, step: 25 });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(card()).toBeNull());
  });

  it("stays closed once skipped; the tutorial button and Replay begin again at the spec step beside a result", async () => {
    const bridge = await start();
    fireEvent.click(await screen.findByRole("button", { name: "Skip tutorial" }));
    await waitFor(() => expect(card()).toBeNull());
    expect(stored()).toEqual({ done: true, step: 25 });

    bridge.drop("/m/master.wav");
    await screen.findByRole("heading", { name: "master.wav" });
    expect(card()).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Interactive tutorial" }));
    expect(await screen.findByRole("heading", { name: "Pick the target spec" })).toBeTruthy();
    expect(stored()).toEqual({ done: false, step: 1, stepId: "qc-spec" });

    fireEvent.click(screen.getByRole("button", { name: "Got it" }));
    await screen.findByRole("heading", { name: "Pass, Warn or Fail" });
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(await screen.findByRole("button", { name: "Replay" }));
    await waitFor(() => expect(screen.queryByRole("heading", { name: "Settings" })).toBeNull());
    expect(await screen.findByRole("heading", { name: "Pick the target spec" })).toBeTruthy();
  });

  it("resumes at the stored step, moving on from one that the list no longer holds", async () => {
    localStorage.setItem("quelt-qc-tour", JSON.stringify({ done: false, step: 5, stepId: "qc-loudness" }));
    await start();
    // Without a file there is no loudness step: the check list is next, and its place is stored.
    await waitFor(() => expect(stored()).toEqual({ done: false, step: 5, stepId: "qc-checks" }));
    // Its anchor is not on the page yet, so no card is drawn until a file is open.
    expect(card()).toBeNull();
  });

  it("follows the tab choice on the Encode step", async () => {
    localStorage.setItem("quelt-qc-tour", JSON.stringify({ done: false, step: 7, stepId: "tab-encode" }));
    await start();
    expect(await screen.findByRole("heading", { name: "Go to the Encode tab" })).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Encode" }));
    await waitFor(() => expect(stored()).toEqual({ done: false, step: 8, stepId: "enc-lead" }));
  });
});
