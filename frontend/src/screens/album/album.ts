// The Album screen's state and the work that fills it. Two counters order the asynchronous
// answers: `albumGeneration` is raised by every folder measurement, `tableGeneration` by every
// reference change (and by a measurement, whose new album makes a pending table stale); an
// answer is applied only while the counter value it started with is still current, so a
// superseded answer, success or failure, is dropped unseen.
import { batch, createSignal, type Accessor } from "solid-js";

import type { AlbumBackend, AlbumProgress, AlbumTable, SkippedFile } from "./albumBackend";
import type { Unlisten } from "../../bridge";
import type { TranslationKey } from "../../i18n/en";
import { commandErrorText } from "../../shared/errors";
import { formatOneDecimal } from "../../shared/format";

/** The headline's text key and its placeholder values. */
export interface Headline {
  key: TranslationKey;
  values: Record<string, string | number>;
}

/** Fewer than two paired rows: nothing to compare; else the warnings, or the paired count. */
export function albumHeadline(table: AlbumTable): Headline {
  const paired = table.rows.filter((row) => row.delta_db !== null).length;
  const warnings = table.rows.filter((row) => row.status === "warn").length;
  const tol = formatOneDecimal(table.tolerance_lu);
  if (paired < 2) return { key: "al.head.needTwo", values: { tol } };
  if (warnings > 0) return { key: "al.head.warn", values: { n: warnings, tol } };
  return { key: "al.head.ok", values: { n: paired, tol } };
}

/** The rows that can be the reference: those with a difference. */
export function referenceChoices(table: AlbumTable): { index: number; title: string }[] {
  return table.rows.filter((row) => row.delta_db !== null).map((row) => ({ index: row.index, title: row.title }));
}

/** The reference row's index, or none for the median (or no table). */
export function referenceIndexOf(table: AlbumTable | undefined): number | undefined {
  if (table === undefined || table.reference === "median") return undefined;
  return table.reference.track;
}

/** The progress bar's width in percent, 0 to 100. */
export function progressWidth(progress: AlbumProgress | undefined): number {
  if (progress === undefined || !(progress.total > 0)) return 0;
  return Math.min(100, Math.max(0, (progress.done / progress.total) * 100));
}

/** The part of the phase line after "Measuring…": "3/12 · Track Title", or nothing yet. */
export function progressText(progress: AlbumProgress | undefined): string {
  return progress === undefined ? "" : `${progress.done}/${progress.total} · ${progress.current}`;
}

export interface AlbumController {
  folder: Accessor<string | undefined>;
  table: Accessor<AlbumTable | undefined>;
  skipped: Accessor<SkippedFile[]>;
  /** The chosen reference row; none for the median. */
  referenceIndex: Accessor<number | undefined>;
  errorText: Accessor<string | undefined>;
  measuring: Accessor<boolean>;
  progress: Accessor<AlbumProgress | undefined>;
  exporting: Accessor<boolean>;
  measure(folder: string): Promise<void>;
  changeReference(index: number | undefined): Promise<void>;
  exportReport(): Promise<void>;
  /** Asks for a folder and measures it; a dismissed dialog changes nothing. */
  chooseAndMeasure(): Promise<void>;
}

export interface AlbumDeps {
  backend: AlbumBackend;
  /** The folder dialog: a path, or nothing when dismissed. */
  chooseFolder(): Promise<string | undefined>;
  /** Shows the report an export writes; called with the export's answer still on its way. */
  openReport(written: Promise<string>): Promise<void>;
}

export function createAlbumController(deps: AlbumDeps): AlbumController {
  const [folder, setFolder] = createSignal<string>();
  const [table, setTable] = createSignal<AlbumTable>();
  const [skipped, setSkipped] = createSignal<SkippedFile[]>([]);
  const [referenceIndex, setReferenceIndex] = createSignal<number>();
  const [errorText, setErrorText] = createSignal<string>();
  const [measuring, setMeasuring] = createSignal(false);
  const [progress, setProgress] = createSignal<AlbumProgress>();
  const [exporting, setExporting] = createSignal(false);
  let albumGeneration = 0;
  let tableGeneration = 0;

  const measure = async (path: string) => {
    albumGeneration += 1;
    tableGeneration += 1;
    const generation = albumGeneration;
    const isCurrent = () => generation === albumGeneration;
    batch(() => {
      setErrorText(undefined);
      setMeasuring(true);
      setProgress(undefined);
      setFolder(path);
      setTable(undefined);
      setSkipped([]);
      setReferenceIndex(undefined);
    });
    let unlisten: Unlisten | undefined;
    try {
      // The event names no run: while this run is current, every payload is taken as its own.
      unlisten = await deps.backend
        .onAlbumProgress((payload) => {
          if (isCurrent()) setProgress(payload);
        })
        .catch(() => undefined); // a measurement without progress is still a measurement
      const result = await deps.backend.albumMeasure(path);
      if (!isCurrent()) return;
      batch(() => {
        setTable(result.table);
        setSkipped(result.skipped);
        setReferenceIndex(referenceIndexOf(result.table));
      });
    } catch (error) {
      if (!isCurrent()) return;
      batch(() => {
        setErrorText(commandErrorText(error));
        setFolder(undefined);
        setProgress(undefined);
      });
    } finally {
      unlisten?.();
      if (isCurrent()) setMeasuring(false);
    }
  };

  const changeReference = async (index: number | undefined) => {
    tableGeneration += 1;
    const generation = tableGeneration;
    batch(() => {
      setErrorText(undefined);
      setReferenceIndex(index);
    });
    try {
      const answer = await deps.backend.albumTable(index ?? null);
      if (generation === tableGeneration) setTable(answer);
    } catch (error) {
      if (generation !== tableGeneration) return;
      batch(() => {
        setReferenceIndex(referenceIndexOf(table()));
        setErrorText(commandErrorText(error));
      });
    }
  };

  const exportReport = async () => {
    if (table() === undefined || exporting()) return;
    const generation = albumGeneration;
    batch(() => {
      setExporting(true);
      setErrorText(undefined);
    });
    try {
      await deps.openReport(deps.backend.exportAlbumReport(referenceIndex() ?? null));
    } catch (error) {
      if (generation === albumGeneration) setErrorText(commandErrorText(error));
    } finally {
      setExporting(false);
    }
  };

  const chooseAndMeasure = async () => {
    const chosen = await deps.chooseFolder().catch(() => undefined);
    if (chosen !== undefined) await measure(chosen);
  };

  return {
    folder,
    table,
    skipped,
    referenceIndex,
    errorText,
    measuring,
    progress,
    exporting,
    measure,
    changeReference,
    exportReport,
    chooseAndMeasure,
  };
}
