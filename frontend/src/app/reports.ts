// Showing a report the backend has just exported. In the window the shell's opener hands the file
// to the desktop's default application. The served page shows it itself, in a tab of its own that
// loads the report from the host: a browser lets a page open a tab only while it handles the
// user's click, so the tab is opened at once, before the export has answered, and shown the
// report once it is written; where the browser gave no tab (a pop-up blocker, or an export that
// came from no click), the notice area offers the report as a link instead. Either way a report
// that was written but cannot be shown is an error that names where it lies.
import { createSignal, type Accessor } from "solid-js";

import type { Bridge } from "../bridge";
import { t } from "../i18n/i18n";
import { commandErrorText } from "../shared/errors";
import { baseName, fillPlaceholders } from "../shared/format";

/** The handle of a tab the page opened: what the opener uses of a browser's `Window`. */
export interface ReportTab {
  readonly closed: boolean;
  opener: unknown;
  close(): void;
  location: { replace(url: string): void };
  document?: Document;
}

/** A report the page could not open a tab for: offered as a link in the notice area. */
export interface OfferedReport {
  name: string;
  address: string;
}

export interface ReportOpener {
  /**
   * Shows the report that `written` (the export's answer, its path) names. Called in the click's
   * own handler, before the export has answered. Rejects with the export's error as it is, or
   * with a text that names the written report's path when it cannot be shown.
   */
  open(written: Promise<string>): Promise<void>;
  offered: Accessor<OfferedReport | undefined>;
  dismissOffer(): void;
}

export interface ReportOpenerDeps {
  bridge: Pick<Bridge, "openPath" | "reportAddress">;
  /** Opens an empty tab, or answers null where the browser gives none. */
  openTab(): ReportTab | null;
}

/** The error of a report that was written to `path` but could not be shown. */
export function notOpenedText(path: string, error: unknown): string {
  return fillPlaceholders(t("report.notOpened"), { path, why: commandErrorText(error) });
}

// What the tab shows while the export runs: a title and one line, as text.
function showPreparing(tab: ReportTab): void {
  try {
    const page = tab.document;
    if (!page?.body) return;
    page.title = t("report.preparing");
    const line = page.createElement("p");
    line.textContent = t("report.preparing");
    page.body.append(line);
  } catch {
    // A tab the page cannot write into shows its blank page until the report comes.
  }
}

export function createReportOpener(deps: ReportOpenerDeps): ReportOpener {
  const [offered, setOffered] = createSignal<OfferedReport>();
  const reportAddress = deps.bridge.reportAddress;

  const open = async (written: Promise<string>) => {
    if (!reportAddress) {
      const path = await written;
      try {
        await deps.bridge.openPath(path);
      } catch (error) {
        throw notOpenedText(path, error);
      }
      return;
    }
    // Before the first await: the browser counts the tab as the click's own.
    const tab = deps.openTab();
    if (tab) {
      // The report never reaches back into the page that opened it.
      tab.opener = null;
      showPreparing(tab);
    }
    let path: string | undefined;
    try {
      path = await written;
      const address = await reportAddress(path);
      if (tab && !tab.closed) {
        tab.location.replace(address);
        setOffered(undefined);
      } else {
        setOffered({ name: baseName(path), address });
      }
    } catch (error) {
      tab?.close();
      throw path === undefined ? error : notOpenedText(path, error);
    }
  };

  return { open, offered, dismissOffer: () => setOffered(undefined) };
}
