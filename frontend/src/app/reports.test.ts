// Showing an exported report: through the shell's opener in the window, in a tab of its own on the
// served page, and as a link where the browser gave no tab; and what a failure says.
import { createRoot } from "solid-js";
import { describe, expect, it, vi } from "vitest";

import { createReportOpener, type ReportOpenerDeps, type ReportTab } from "./reports";
import { deferred } from "../testing/fakeBridge";

class FakeTab implements ReportTab {
  closed = false;
  opener: unknown = "the page";
  shown: string[] = [];
  location = { replace: (url: string) => void this.shown.push(url) };
  close() {
    this.closed = true;
  }
}

function opener(bridge: ReportOpenerDeps["bridge"], tab: FakeTab | null = null) {
  const openTab = vi.fn(() => tab);
  const reports = createRoot(() => createReportOpener({ bridge, openTab }));
  return { reports, openTab };
}

const PATH = "/tmp/quelt-qc-1000/quelt-qc-Mix.html";
const ADDRESS = "/reports/Id_1/quelt-qc-Mix.html";

describe("the served page", () => {
  const served = (answer: (path: string) => Promise<string> = () => Promise.resolve(ADDRESS)) => ({
    openPath: vi.fn(() => Promise.resolve()),
    reportAddress: vi.fn(answer),
  });

  it("opens the tab in the click itself and shows the report there once it is written", async () => {
    const tab = new FakeTab();
    const bridge = served();
    const { reports, openTab } = opener(bridge, tab);
    const written = deferred<string>();
    const shown = reports.open(written.promise);
    // Before the export has answered: the tab is the click's own, and cut off from the page.
    expect(openTab).toHaveBeenCalledTimes(1);
    expect(tab.opener).toBeNull();
    written.resolve(PATH);
    await shown;
    expect(bridge.reportAddress).toHaveBeenCalledWith(PATH);
    expect(tab.shown).toEqual([ADDRESS]);
    expect(bridge.openPath).not.toHaveBeenCalled();
    expect(reports.offered()).toBeUndefined();
  });

  it("closes the tab again when the export fails, and passes the export's error on as it is", async () => {
    const tab = new FakeTab();
    const { reports } = opener(served(), tab);
    await expect(reports.open(Promise.reject("write report: No space left on device (os error 28)"))).rejects.toBe(
      "write report: No space left on device (os error 28)",
    );
    expect(tab.closed).toBe(true);
    expect(tab.shown).toEqual([]);
  });

  it("names where the report lies when the host does not serve it", async () => {
    const tab = new FakeTab();
    const { reports } = opener(served(() => Promise.reject(`${PATH} is not a report this program exported`)), tab);
    await expect(reports.open(Promise.resolve(PATH))).rejects.toBe(
      `The report was written to ${PATH} but could not be opened: ${PATH} is not a report this program exported`,
    );
    expect(tab.closed).toBe(true);
  });

  it("offers the report as a link where the browser gave no tab, until dismissed", async () => {
    const { reports } = opener(served(), null);
    await reports.open(Promise.resolve(PATH));
    expect(reports.offered()).toEqual({ name: "quelt-qc-Mix.html", address: ADDRESS });
    reports.dismissOffer();
    expect(reports.offered()).toBeUndefined();
  });

  it("offers the link too when the user closed the tab before the report came", async () => {
    const tab = new FakeTab();
    const { reports } = opener(served(), tab);
    const written = deferred<string>();
    const shown = reports.open(written.promise);
    tab.closed = true;
    written.resolve(PATH);
    await shown;
    expect(tab.shown).toEqual([]);
    expect(reports.offered()?.address).toBe(ADDRESS);
  });
});

describe("the window", () => {
  it("hands the written report to the shell's opener and opens no tab", async () => {
    const bridge = { openPath: vi.fn(() => Promise.resolve()) };
    const { reports, openTab } = opener(bridge, new FakeTab());
    await reports.open(Promise.resolve(PATH));
    expect(bridge.openPath).toHaveBeenCalledWith(PATH);
    expect(openTab).not.toHaveBeenCalled();
  });

  it("an opener that fails is an error that names the report's path; nothing counts as opened", async () => {
    const bridge = {
      openPath: vi.fn(() => Promise.reject(`open ${PATH}: No application is registered as handling this file`)),
    };
    const { reports } = opener(bridge);
    await expect(reports.open(Promise.resolve(PATH))).rejects.toBe(
      `The report was written to ${PATH} but could not be opened: open ${PATH}: No application is registered as handling this file`,
    );
    await expect(reports.open(Promise.reject("no analyzable files in folder"))).rejects.toBe("no analyzable files in folder");
    expect(bridge.openPath).toHaveBeenCalledTimes(1);
  });
});
