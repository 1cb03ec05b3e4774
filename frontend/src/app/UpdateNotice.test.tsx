// The update notice on the page: its text and buttons per state, the notes as plain text, the
// whole text as the tooltip of its one line, and the wiring to the backend commands through the
// shell.
import { fireEvent, render, screen, waitFor } from "@solidjs/testing-library";
import { beforeEach, describe, expect, it, vi } from "vitest";

import { App } from "./App";
import { FakeBridge } from "../testing/fakeBridge";

// A build that names its download page and support address, as a release build does.
vi.mock("../buildSettings", async () => (await import("../testing/configuredBuild")).configuredBuild());

const offer = {
  available: true,
  currentVersion: "1.0.15",
  version: "1.0.16",
  notes: "<img src=x onerror=alert(1)> Faster",
  date: "2026-03-09",
};

/** A build that updates itself. */
function backend() {
  const bridge = new FakeBridge({ list_specs: () => [], apply_menu: () => null, update_check: () => offer });
  bridge.updates = true;
  return bridge;
}

async function checkNow(bridge: FakeBridge) {
  // The menu is labelled once the page knows that the build updates itself.
  await waitFor(() => expect(bridge.callsOf("apply_menu")).toHaveLength(1));
  bridge.emit("menu", "check-updates");
  return screen.findByRole("status");
}

describe("update notice", () => {
  beforeEach(() => localStorage.clear());

  it("offers the release with its notes as a plain tooltip, and installs it", async () => {
    const bridge = backend().on("update_install", () => new Promise(() => undefined));
    render(() => <App bridge={bridge} />);
    const notice = await checkNow(bridge);
    expect(notice.textContent).toContain("QUELT QC 1.0.16 is available. You have 1.0.15.");
    expect(notice.getAttribute("title")).toBe(offer.notes);
    expect(notice.querySelector(".notice-text")?.getAttribute("title")).toBe(
      `QUELT QC 1.0.16 is available. You have 1.0.15.\n\n${offer.notes}`,
    );
    expect(document.querySelector("img")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Install and Relaunch" }));
    expect(bridge.callsOf("update_install")).toEqual([{ version: "1.0.16" }]);
    await waitFor(() => expect(notice.textContent).toContain("Installing QUELT QC 1.0.16…"));
    bridge.emit("update-progress", { downloaded: 512, total: 1024 });
    await waitFor(() => expect(notice.textContent).toContain("Downloading QUELT QC 1.0.16… 50%"));
    expect(screen.queryByRole("button", { name: "Dismiss update notice" })).toBeNull();
  });

  it.each([
    ["update:busy", "Finish the current Ship or Encode job", "Install and Relaunch"],
    ["install the update: Permission denied (os error 13)", "read-only folder", "Download from"],
    ["update:none-pending", "The update couldn't be installed.", "Download from"],
  ])("a failed install (%s) explains itself", async (error, text, button) => {
    const bridge = backend().on("update_install", () => Promise.reject(error));
    render(() => <App bridge={bridge} />);
    await checkNow(bridge);
    fireEvent.click(screen.getByRole("button", { name: "Install and Relaunch" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toContain(text));
    const line = screen.getByRole("status").querySelector(".notice-text");
    expect(line?.getAttribute("title")).toBe(`${line?.textContent ?? ""}\n\n${offer.notes}`);
    expect(screen.getByRole("button", { name: new RegExp(button) })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Dismiss update notice" }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("an unreachable endpoint names the backend's reason and offers the download page", async () => {
    const bridge = backend().on("update_check", () => Promise.reject("Could not resolve host: updates.quelt.example"));
    render(() => <App bridge={bridge} />);
    const notice = await checkNow(bridge);
    expect(notice.textContent).toContain(
      "Couldn't check for updates: Could not resolve host: updates.quelt.example. The latest version is always on www.quelt.example.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Download from www.quelt.example" }));
    await waitFor(() => expect(bridge.opened).toEqual(["https://www.quelt.example/downloads/#qc"]));
  });

  it("the settings dialog switches the mode and checks now", async () => {
    const bridge = backend();
    render(() => <App bridge={bridge} />);
    await waitFor(() => expect(bridge.callsOf("apply_menu")).toHaveLength(1));
    fireEvent.click(await screen.findByRole("button", { name: "Settings" }));
    fireEvent.click(await screen.findByRole("button", { name: "Manual" }));
    expect(localStorage.getItem("quelt-qc-update-auto")).toBe("0");
    fireEvent.click(screen.getByRole("button", { name: "Check Now" }));
    expect((await screen.findByRole("status")).textContent).toContain("1.0.16 is available");
  });
});

describe("a build with a support address", () => {
  it("mails the problem report to it", async () => {
    const bridge = backend();
    render(() => <App bridge={bridge} />);
    await waitFor(() => expect(bridge.listenerCount("menu")).toBe(1));
    bridge.emit("menu", "report-problem");
    await waitFor(() => expect(bridge.opened).toHaveLength(1));
    expect(bridge.opened[0]).toMatch(/^mailto:support@quelt\.example\?subject=%5BBeta%20Bug%5D%20QUELT%20QC%20/);
    expect(bridge.copied).toEqual([]);
  });
});
