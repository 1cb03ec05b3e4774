// The Stereo screen's state: the file being measured, the last measurement, the error text and
// the two busy flags. Measurements are ordered by a generation counter: each new request wins,
// and the answer of an older one that arrives later is dropped unseen, so the screen never shows
// one file's numbers under another file's name.
import { createSignal, type Accessor } from "solid-js";

import type { StereoBackend, StereoReport } from "./stereoBackend";
import { commandErrorText } from "../../shared/errors";

export interface StereoSession {
  /** The file being measured, or last measured. */
  path: Accessor<string | undefined>;
  report: Accessor<StereoReport | undefined>;
  error: Accessor<string | undefined>;
  measuring: Accessor<boolean>;
  exporting: Accessor<boolean>;
  measure(path: string): Promise<void>;
  /** Writes the shown measurement's report and opens it. */
  exportReport(): Promise<void>;
}

/** `openReport` shows the report an export writes; it is called with the export's answer still on its way. */
export function createStereoSession(
  backend: StereoBackend,
  openReport: (written: Promise<string>) => Promise<void>,
): StereoSession {
  const [path, setPath] = createSignal<string>();
  const [report, setReport] = createSignal<StereoReport>();
  const [error, setError] = createSignal<string>();
  const [measuring, setMeasuring] = createSignal(false);
  const [exporting, setExporting] = createSignal(false);
  let generation = 0;

  const measure = async (file: string) => {
    generation += 1;
    const mine = generation;
    setError(undefined);
    setMeasuring(true);
    setPath(file);
    try {
      const measured = await backend.stereoMeasure(file);
      if (mine === generation) setReport(measured);
    } catch (failure) {
      if (mine === generation) {
        setReport(undefined);
        setError(commandErrorText(failure));
      }
    } finally {
      if (mine === generation) setMeasuring(false);
    }
  };

  const exportReport = async () => {
    // The report of what the screen shows: while another file is being measured, that is still
    // the previous measurement.
    const shown = report();
    if (shown === undefined || exporting()) return;
    setExporting(true);
    try {
      await openReport(backend.exportStereoReport(shown.path));
    } catch (failure) {
      setError(commandErrorText(failure));
    } finally {
      setExporting(false);
    }
  };

  return { path, report, error, measuring, exporting, measure, exportReport };
}
